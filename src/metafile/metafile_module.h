/* The metafile module: the drawing of Windows metafiles (EMF through libemf2svg, librsvg and
 * cairo; WMF through libwmf), kept out of the programs so that they do not load those libraries
 * at start. The library opens the module the first time it draws a metafile.
 *
 * A plain C interface: the caller hands over a metafile whose records it has already checked
 * (every record inside the file, the chain ending in its end-of-file record, header counts that
 * match) and gets back an RGB raster on white or an error text, both owned by the module and
 * released with corvane_metafile_free. */
#ifndef CORVANE_METAFILE_MODULE_H
#define CORVANE_METAFILE_MODULE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Raised whenever a function's arguments or the raster's layout change. */
#define CORVANE_METAFILE_ABI 1

typedef struct CorvaneMetafileRaster {
  int width;
  int height;
  unsigned char* rgb; /* width × height × 3 bytes, rows top to bottom; set on success */
  char* message;      /* on failure: what the person is shown */
  char* detail;       /* on failure: the reason, for an engineer; may be null */
} CorvaneMetafileRaster;

/* How a WMF is drawn. A placeable file is drawn into the box (0, 0)–(box_right, box_bottom) in
 * points at width × height pixels; a plain one over what it draws, one logical unit a pixel,
 * reduced to fit max_side pixels a side (width and height are then the module's answer). */
typedef struct CorvaneWmfFrame {
  int placeable;
  int width;
  int height;
  double box_right;
  double box_bottom;
  int max_side;
} CorvaneWmfFrame;

/* CORVANE_METAFILE_ABI of the module's build. */
typedef int (*CorvaneMetafileAbiFn)(void);
/* Each returns 1 with out->rgb set, or 0 with out->message set. */
typedef int (*CorvaneMetafileDrawEmfFn)(const unsigned char* data, size_t size, int width,
                                        int height, CorvaneMetafileRaster* out);
typedef int (*CorvaneMetafileDrawWmfFn)(const unsigned char* data, size_t size,
                                        const CorvaneWmfFrame* frame, CorvaneMetafileRaster* out);
/* Releases what a draw function put in *raster and clears it. */
typedef void (*CorvaneMetafileFreeFn)(CorvaneMetafileRaster* raster);

int corvane_metafile_abi(void);
int corvane_metafile_draw_emf(const unsigned char* data, size_t size, int width, int height,
                              CorvaneMetafileRaster* out);
int corvane_metafile_draw_wmf(const unsigned char* data, size_t size, const CorvaneWmfFrame* frame,
                              CorvaneMetafileRaster* out);
void corvane_metafile_free(CorvaneMetafileRaster* raster);

#ifdef __cplusplus
}
#endif

#endif
