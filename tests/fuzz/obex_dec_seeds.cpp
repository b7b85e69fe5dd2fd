// Lays out the corpus of the OBEX decoder fuzz target under a folder: seeds/ with every
// captured packet, read as the side that received it, one file each, and an empty found/.
#include <cstdio>
#include <filesystem>
#include <string>

#include "stack/obex/captured_exchanges.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: obex_dec_seeds <folder>\n");
        return 2;
    }
    const std::filesystem::path root(argv[1]);
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "seeds");
    std::filesystem::create_directories(root / "found");
    int n = 0;
    for (const auto* session : {&obex_test::kFtpSession, &obex_test::kPushSession}) {
        bool connect_outstanding = false;
        for (const obex_test::CapturedPacket& p : *session) {
            // Selector: 0 request, 1 response, 2 response to an outstanding CONNECT.
            const unsigned char selector = p.to_server ? 0 : (connect_outstanding ? 2 : 1);
            connect_outstanding = p.to_server && (p.bytes[0] & 0x7F) == 0x00;
            const std::string path =
                (root / "seeds" / ("captured-" + std::to_string(n++))).string();
            std::FILE* f = std::fopen(path.c_str(), "wb");
            if (f == nullptr) {
                std::perror(path.c_str());
                return 1;
            }
            std::fputc(selector | 0x0C, f);  // peer size 0x400 for the re-encoding
            std::fwrite(p.bytes.data(), 1, p.bytes.size(), f);
            std::fclose(f);
        }
    }
    return 0;
}
