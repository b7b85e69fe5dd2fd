// libFuzzer target for the FTP client's folder-listing reader: any received object is read
// without reading outside it, and a text that comes back holds no NUL and is no longer than
// the object allows.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Windows/Middleware/ftp/ftp_listing_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::u16string text;
    if (FtpDecodeFolderListing(data, size, &text)) {
        if (text.find(u'\0') != std::u16string::npos || text.size() > size) {
            std::fprintf(stderr, "listing_reader_fuzz: text of %zu units from %zu bytes\n",
                         text.size(), size);
            std::abort();
        }
    } else if (!text.empty()) {
        std::fprintf(stderr, "listing_reader_fuzz: a refused object left text\n");
        std::abort();
    }
    return 0;
}
