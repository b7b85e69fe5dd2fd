// What the PIM library writes is what other PIM programs read: each item file of the store is
// read back by the Debian python3-vobject module (run as its own program, argument vector only).
#include "suite/Mirrane/osif.h"
#include "support/child_process.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr char kPython[] = "/usr/bin/python3";
// Prints, per file, the name the object carries: FN for a card, the SUMMARY of its first event
// for a calendar; one line each, sorted.
constexpr char kReader[] = R"(
import sys, vobject
names = []
for path in sys.argv[1:]:
    item = vobject.readOne(open(path, encoding='utf-8').read())
    if item.name == 'VCARD':
        names.append('card ' + item.version.value + ' ' + item.fn.value)
    else:
        names.append('event ' + item.vevent.summary.value)
print('\n'.join(sorted(names)))
)";

bool HaveReader() {
    std::string output;
    auto code = testsupport::RunProgram({kPython, "-c", "import vobject"}, &output, std::chrono::seconds(20));
    return code && *code == 0;
}

void Add(int type, const std::string& home, const std::string& text) {
    fs::path file = fs::path(home) / "in.txt";
    std::ofstream(file, std::ios::binary) << text;
    const std::string narrow = file.string();
    std::u16string wide(narrow.begin(), narrow.end());
    struct Ctx {
        int type;
    } ctx{type};
    uint16_t handle = 0;
    ASSERT_EQ(OSIF_Open(type, &handle), 0u);
    std::vector<OSIF_OBJECT> objects;
    OSIF_ReadObjects(
        wide.c_str(),
        [](int, OSIF_OBJECT* o, uint32_t, void* c) { static_cast<std::vector<OSIF_OBJECT>*>(c)->push_back(*o); },
        &objects);
    ASSERT_FALSE(objects.empty());
    for (OSIF_OBJECT& o : objects) {
        EXPECT_EQ(OSIF_AddObject(handle, &o, nullptr, nullptr), 0u);
        OSIF_FreeObject(ctx.type, &o);
    }
    OSIF_Close(handle);
}

TEST(MirraneReadBack, ItemFilesReadByAnotherPimReader) {
    if (!HaveReader()) GTEST_SKIP() << "python3-vobject is not installed: no outside reader ran";
    TempHome home;
    Add(OSIF_TYPE_CONTACTS, home.path(),
        "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Quill;Ada\r\nFN;ENCODING=QUOTED-PRINTABLE:Ad=C3=A9le=\r\n Quill\r\n"
        "TEL;WORK;VOICE:+44 1\r\nEND:VCARD\r\n");
    Add(OSIF_TYPE_CONTACTS, home.path(),
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Bo Reed\\, Jr.\r\nN:Reed;Bo;;;Jr.\r\n"
        "NOTE:a long note that is folded by the writer because it is longer than seventy-five bytes\r\n"
        "END:VCARD\r\n");
    Add(OSIF_TYPE_CALENDAR, home.path(),
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nBEGIN:VEVENT\r\nDTSTART:20260101T100000Z\r\n"
        "SUMMARY:Dentist\r\nEND:VEVENT\r\nBEGIN:VEVENT\r\nDTSTART:20260102T100000Z\r\nSUMMARY:Walk\r\n"
        "END:VEVENT\r\nEND:VCALENDAR\r\n");
    std::vector<std::string> argv = {kPython, "-c", kReader};
    for (const char* store : {"contacts", "calendar"})
        for (const auto& entry : fs::directory_iterator(fs::path(home.path()) / "pim" / store))
            argv.push_back(entry.path().string());
    ASSERT_EQ(argv.size(), 3u + 4u) << "one file per item";
    std::string output;
    auto code = testsupport::RunProgram(argv, &output, std::chrono::seconds(30));
    ASSERT_TRUE(code && *code == 0) << output;
    EXPECT_EQ(output,
              "card 2.1 Ad\xC3\xA9le Quill\ncard 3.0 Bo Reed, Jr.\nevent Dentist\nevent Walk\n");
}

}  // namespace
