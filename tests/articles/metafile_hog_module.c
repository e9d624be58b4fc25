/* A stand-in metafile module for the tests that draws nothing and asks for memory until it
 * gets none, 64 MiB at a time, up to 8 GiB (untouched, so it costs the machine nothing): as
 * a decoding library does on a hostile file. The WMF entry reports the failed allocation as
 * the real module does; the EMF entry goes on with the null pointer, as old C code may, and
 * crashes. When every allocation succeeds (no limit on the process), both give a picture of
 * one white pixel, which the tests take for the fault. */
#include <stdlib.h>
#include <string.h>

#include "metafile/metafile_module.h"

#define HOG_PIECE ((size_t)64 << 20)
#define HOG_PIECES 128

__attribute__((visibility("default"))) int corvane_metafile_abi(void) {
  return CORVANE_METAFILE_ABI;
}

/* Allocates until an allocation fails; 1 when one did. The pieces are released. */
static int Hog(int crash) {
  void* pieces[HOG_PIECES];
  int got = 0, failed = 0;
  for (; got < HOG_PIECES; ++got) {
    pieces[got] = malloc(HOG_PIECE);
    if (!pieces[got]) {
      failed = 1;
      if (crash) *(volatile char*)pieces[got] = 1;
      break;
    }
  }
  for (int i = 0; i < got; ++i) free(pieces[i]);
  return failed;
}

static char* Copy(const char* text) {
  char* c = malloc(strlen(text) + 1);
  if (c) strcpy(c, text);
  return c;
}

static int WhitePixel(CorvaneMetafileRaster* out) {
  out->width = out->height = 1;
  out->rgb = malloc(3);
  memset(out->rgb, 255, 3);
  return 1;
}

__attribute__((visibility("default"))) int corvane_metafile_draw_emf(const unsigned char* data,
                                                                     size_t size, int width,
                                                                     int height,
                                                                     CorvaneMetafileRaster* out) {
  (void)data, (void)size, (void)width, (void)height;
  memset(out, 0, sizeof *out);
  Hog(1);
  return WhitePixel(out);
}

__attribute__((visibility("default"))) int corvane_metafile_draw_wmf(const unsigned char* data,
                                                                     size_t size,
                                                                     const CorvaneWmfFrame* frame,
                                                                     CorvaneMetafileRaster* out) {
  (void)data, (void)size, (void)frame;
  memset(out, 0, sizeof *out);
  if (Hog(0)) {
    out->message = Copy("Not enough memory for the metafile's picture");
    return 0;
  }
  return WhitePixel(out);
}

__attribute__((visibility("default"))) void corvane_metafile_free(CorvaneMetafileRaster* raster) {
  free(raster->rgb);
  free(raster->message);
  free(raster->detail);
  memset(raster, 0, sizeof *raster);
}
