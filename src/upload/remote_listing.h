// Folder listings as FTP servers send them: MLSD's facts, and LIST in the Unix form
// ("-rw-r--r-- 1 owner group 1234 Dec 31 21:18 name") and the DOS form of Windows servers
// ("12-31-26  09:18PM  1234 name"). Only regular files are taken, with their sizes.
#pragma once

#include "core/bytes.h"
#include "upload/remote_session.h"

namespace corvane::upload {

// Adds the files of an MLSD listing. False when a line is not of that form.
bool ParseMlsdListing(BytesView listing, FileSizes& files);
// Adds the files of a LIST listing, each line in the Unix or the DOS form ("total N" lines
// and folders are passed over). False when a line is of neither form: then the listing
// cannot be trusted to name every file.
bool ParseListListing(BytesView listing, FileSizes& files);

}  // namespace corvane::upload
