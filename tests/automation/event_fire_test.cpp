#include "automation/event_args.h"
#include "automation/event_fire.h"

#include "recording_sink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace automation_test {
namespace {

// Every count of arguments reaches the sink whole and in order, whether the reversed copy fits
// on the stack (up to 16) or not, and the caller's arguments are left as they were.
TEST(InvokeSink, EachCountOfArgumentsArrivesInOrderAndTheCallersStayIntact) {
    const BYTE peer[6] = {1, 2, 3, 4, 5, 6};
    for (size_t count : {0u, 1u, 7u, 16u, 17u, 40u}) {
        SCOPED_TRACE(count);
        EventArgs args;
        std::vector<Arg> expected;
        for (size_t i = 0; i < count; ++i) {
            if (i % 3 == 1) {
                args.Bytes(peer, sizeof peer);
                expected.push_back(ByteArray({peer, peer + sizeof peer}));
            } else if (i % 3 == 2) {
                const std::u16string text = u"object " + std::u16string(i, u'x');
                args.Bstr(text.c_str());
                expected.push_back(Text(text));
            } else {
                args.I4(static_cast<LONG>(i));
                expected.push_back(I4(static_cast<LONG>(i)));
            }
        }
        Sink* sink = nullptr;
        Sink::Create(&sink);
        LONG result = -1;
        EXPECT_EQ(InvokeSink(sink, 9, args.data(), args.size(), &result), S_OK);
        const std::vector<Event> events = sink->Events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].id, 9);
        EXPECT_EQ(events[0].args, expected);
        std::vector<Arg> after;
        for (size_t i = 0; i < args.size(); ++i)
            after.push_back(ArgOf(args.data()[i]));
        EXPECT_EQ(after, expected);
        sink->Release();
    }
}

}  // namespace
}  // namespace automation_test
