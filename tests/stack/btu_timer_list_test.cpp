#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stack/btu/btu.h"

namespace {

// Drives a TimerList the way the BTU task does: tick, then take off the due entries. Entries
// are named by letter; a script is a list of steps and the result names what fired at which
// tick, e.g. "2:A 2:B".
class ListDriver {
  public:
    ListDriver() {
        for (TimerListEntry& entry : entries_)
            TimerList::InitEntry(&entry);
    }

    void Start(char name, uint32_t ticks) {
        TimerListEntry* entry = &entries_[name - 'A'];
        list_.Remove(entry);
        entry->ticks = ticks;
        list_.Insert(entry);
    }
    void Stop(char name) { list_.Remove(&entries_[name - 'A']); }

    void Tick() {
        ++now_;
        list_.Tick();
        while (list_.first() != nullptr && list_.first()->ticks == 0) {
            TimerListEntry* entry = list_.first();
            list_.Remove(entry);
            if (!fired_.empty())
                fired_ += ' ';
            fired_ += std::to_string(now_) + ':' + static_cast<char>('A' + (entry - entries_));
        }
    }
    void Ticks(int count) {
        for (int i = 0; i < count; ++i)
            Tick();
    }

    const std::string& fired() const { return fired_; }
    const TimerList& list() const { return list_; }
    TimerListEntry& entry(char name) { return entries_[name - 'A']; }

    // The sum of the queued deltas must equal the total, and the links must agree both ways.
    bool Consistent() const {
        uint32_t sum = 0;
        const TimerListEntry* previous = nullptr;
        for (const TimerListEntry* e = list_.first(); e != nullptr; e = e->next) {
            if (e->previous != previous)
                return false;
            sum += e->ticks;
            previous = e;
        }
        return previous == list_.last() && sum == list_.total_ticks();
    }

  private:
    TimerList list_;
    TimerListEntry entries_[8];
    int now_ = 0;
    std::string fired_;
};

struct Step {
    char op;  // 's' start, 'x' stop, 't' ticks
    char name;
    uint32_t value;
};

struct OrderCase {
    const char* what;
    std::vector<Step> steps;
    const char* expected;
};

TEST(TimerListTest, EntriesFireInDueOrder) {
    const OrderCase cases[] = {
        {"one per tick", {{'s', 'C', 3}, {'s', 'A', 1}, {'s', 'B', 2}, {'t', 0, 4}}, "1:A 2:B 3:C"},
        {"equal delays on an empty list: first started first",
         {{'s', 'A', 2}, {'s', 'B', 2}, {'t', 0, 3}},
         "2:A 2:B"},
        {"equal delays in front of a later entry: last started first",
         {{'s', 'C', 5}, {'s', 'A', 2}, {'s', 'B', 2}, {'t', 0, 6}},
         "2:B 2:A 5:C"},
        {"zero ticks fires at the next tick",
         {{'s', 'B', 2}, {'s', 'A', 0}, {'t', 0, 2}},
         "1:A 2:B"},
        {"zero ticks on an empty list", {{'s', 'A', 0}, {'t', 0, 1}}, "1:A"},
        {"restarting a queued entry moves it",
         {{'s', 'A', 1}, {'s', 'B', 3}, {'s', 'A', 4}, {'t', 0, 5}},
         "3:B 4:A"},
        {"stopping the first keeps the second's expiry",
         {{'s', 'A', 2}, {'s', 'B', 5}, {'x', 'A', 0}, {'t', 0, 6}},
         "5:B"},
        {"stopping a middle entry keeps the next one's expiry",
         {{'s', 'A', 1}, {'s', 'B', 3}, {'s', 'C', 4}, {'x', 'B', 0}, {'t', 0, 5}},
         "1:A 4:C"},
        {"stopping the last shortens the list",
         {{'s', 'A', 1}, {'s', 'B', 3}, {'x', 'B', 0}, {'s', 'C', 2}, {'t', 0, 4}},
         "1:A 2:C"},
        {"stopping an entry that is not queued changes nothing",
         {{'s', 'A', 2}, {'x', 'B', 0}, {'x', 'B', 0}, {'t', 0, 3}},
         "2:A"},
        {"started during the run",
         {{'s', 'A', 3}, {'t', 0, 1}, {'s', 'B', 1}, {'t', 0, 3}},
         "2:B 3:A"},
    };
    for (const OrderCase& c : cases) {
        ListDriver driver;
        for (const Step& step : c.steps) {
            switch (step.op) {
                case 's':
                    driver.Start(step.name, step.value);
                    break;
                case 'x':
                    driver.Stop(step.name);
                    break;
                case 't':
                    driver.Ticks(static_cast<int>(step.value));
                    break;
            }
            ASSERT_TRUE(driver.Consistent()) << c.what;
        }
        EXPECT_EQ(driver.fired(), c.expected) << c.what;
        EXPECT_EQ(driver.list().first(), nullptr) << c.what;
        EXPECT_EQ(driver.list().total_ticks(), 0u) << c.what;
    }
}

TEST(TimerListTest, RemovedAndClearedEntriesAreMarkedNotQueued) {
    ListDriver driver;
    driver.Start('A', 2);
    driver.Start('B', 4);
    driver.Start('C', 3);
    driver.Stop('A');
    EXPECT_EQ(driver.entry('A').ticks, BTU_TIMER_NOT_QUEUED);
    EXPECT_EQ(driver.entry('A').next, nullptr);

    TimerList& list = const_cast<TimerList&>(driver.list());
    list.Clear();
    for (char name : {'B', 'C'}) {
        EXPECT_EQ(driver.entry(name).ticks, BTU_TIMER_NOT_QUEUED);
        EXPECT_EQ(driver.entry(name).previous, nullptr);
    }
    EXPECT_EQ(list.first(), nullptr);
    EXPECT_EQ(list.total_ticks(), 0u);
    driver.Start('B', 1);  // usable again after the clear
    driver.Tick();
    EXPECT_EQ(driver.fired(), "1:B");
}

}  // namespace
