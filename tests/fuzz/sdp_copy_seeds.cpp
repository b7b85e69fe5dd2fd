// Writes the seeds of the SDP copy fuzz target into a folder: records as a peer publishes them
// (serial port, file transfer with additional protocol lists, one record handed out twice) and
// one that does not fit its database.
#include "fuzz/sdp_copy_input.h"
#include "stack/sdp_test_support.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using sdptest::Bytes;
using sdptest::Le;
using sdptest::Node;
using sdptest::Seq;
using sdptest::Text;
using sdptest::Uint;
using sdptest::Uuid16;

// Node chunks in handle order (handle = index + 1).
class Flattener {
  public:
    // The handle of the first of `nodes`, siblings linked in order; 0 when there are none.
    uint8_t List(const std::vector<Node>& nodes) {
        uint8_t first = 0;
        size_t previous = 0;
        for (const Node& n : nodes) {
            const size_t at = chunks_.size();
            chunks_.emplace_back();
            const uint8_t handle = static_cast<uint8_t>(at + 1);
            if (first == 0)
                first = handle;
            else
                chunks_[previous][0] = handle;
            previous = at;
            const WORD typeSize = n.TypeSize();
            Bytes value = n.IsList() ? Le(List(n.kids), 4) : n.value;
            Bytes& c = chunks_[at];
            c = {0, static_cast<uint8_t>(n.id), static_cast<uint8_t>(n.id >> 8),
                 static_cast<uint8_t>(typeSize), static_cast<uint8_t>(typeSize >> 8)};
            c.insert(c.end(), value.begin(), value.end());
        }
        return first;
    }
    const std::vector<Bytes>& chunks() const { return chunks_; }

  private:
    std::vector<Bytes> chunks_;
};

// An input with these records (each handed out as many times as it is listed).
Bytes Input(uint8_t storageUnits, const std::vector<std::vector<Node>>& records) {
    Flattener f;
    Bytes list;
    for (size_t i = 0; i < records.size(); ++i) {
        list.push_back(static_cast<uint8_t>(0x10 + i));
        list.push_back(f.List(records[i]));
    }
    sdp_fuzz::Writer w(storageUnits);
    w.Chunk(list);
    for (const Bytes& c : f.chunks())
        w.Chunk(c);
    return w.bytes();
}

std::vector<Node> FileTransfer(uint32_t handle) {
    return {Uint(handle, 4, 0x0000),
            Seq({Uuid16(0x1106)}, 0x0001),
            Seq({Seq({Uuid16(0x0100)}), Seq({Uuid16(0x0003), Uint(5, 1)}), Seq({Uuid16(0x0008)})},
                0x0004),
            Seq({Seq({Seq({Uuid16(0x0100), Uint(0x1001, 2)}), Seq({Uuid16(0x0003), Uint(7, 1)})})},
                0x000D),
            Seq({Seq({Uuid16(0x1106), Uint(0x0100, 2)})}, 0x0009),
            Text("OBEX File Transfer", 0x0100)};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: sdp_copy_seeds <folder>\n");
        return 2;
    }
    const std::filesystem::path root(argv[1]);
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "seeds");
    std::filesystem::create_directories(root / "found");
    const std::vector<Bytes> seeds = {
        Input(16, {sdptest::SerialRecord(0x10001, 3)}),
        Input(40,
              {FileTransfer(0x10002), sdptest::SerialRecord(0x10003, 4), FileTransfer(0x10002)}),
        Input(0, {{Text(std::string(200, 'n'), 0x0100)}}),
    };
    for (size_t i = 0; i < seeds.size(); ++i) {
        const std::string path = (root / "seeds" / ("seed-" + std::to_string(i))).string();
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr) {
            std::perror(path.c_str());
            return 1;
        }
        std::fwrite(seeds[i].data(), 1, seeds[i].size(), f);
        std::fclose(f);
    }
    return 0;
}
