// Byte arrays of the automation interface and the live-object list.
#include "automation/api_instance_list.h"
#include "automation/byte_arrays.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

TEST(ByteArrays, UnpackedSizeFollowsTheUpperBoundAndShortArraysAreRefused) {
    struct {
        size_t elements;
        size_t fixedSize;
        HRESULT fixed;
    } cases[] = {
        {6, 6, S_OK},          // upper bound 5: six bytes
        {0, 6, E_INVALIDARG},  // upper bound -1: no bytes
        {5, 6, E_INVALIDARG},  // one short of an address
        {20, 16, S_OK},        // longer: the first bytes
        {248, 248, S_OK},
    };
    for (const auto& c : cases) {
        std::vector<BYTE> data(c.elements);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<BYTE>(i + 1);
        VARIANT v;
        BytesToVariant(data.data(), data.size(), &v);
        std::vector<BYTE> unpacked;
        EXPECT_TRUE(VariantToBytes(v, &unpacked));
        EXPECT_EQ(unpacked, data);
        std::vector<BYTE> fixed(c.fixedSize, 0xEE);
        EXPECT_EQ(VariantToFixedBytes(v, c.fixedSize, fixed.data()), c.fixed) << c.elements;
        if (c.fixed == S_OK) {
            EXPECT_TRUE(std::equal(fixed.begin(), fixed.end(), data.begin()));
        }
        VariantClear(&v);
    }
    VARIANT notAnArray;
    VariantInit(&notAnArray);
    notAnArray.vt = VT_I4;
    BYTE addr[6];
    EXPECT_EQ(VariantToFixedBytes(notAnArray, 6, addr), E_INVALIDARG);
}

struct Member : com::ComObjectRoot, IUnknown {
    void* InternalQueryInterface(REFIID riid) {
        return riid == IID_IUnknown ? static_cast<IUnknown*>(this) : nullptr;
    }
};

TEST(ApiInstanceList, WalkHoldsEachLiveObjectAndSkipsOneOnItsWayOut) {
    ApiInstanceList<Member> list;
    com::ComObject<Member>* alive = nullptr;
    ASSERT_EQ(com::ComObject<Member>::Create(&alive), S_OK);
    // An object whose count already reached 0 (its destructor about to unlink it).
    com::ComObject<Member> dying;
    list.Link(alive);
    list.Link(&dying);
    int visited = 0;
    list.ForEach([&](Member& m) {
        ++visited;
        EXPECT_EQ(&m, static_cast<Member*>(alive));
        // The walk's own reference keeps the object while a client lets it go.
        EXPECT_EQ(alive->AddRef(), 3u);
        alive->Release();
    });
    EXPECT_EQ(visited, 1);
    list.Unlink(&dying);
    list.Unlink(alive);
    EXPECT_TRUE(list.Empty());
    alive->Release();
}

// A member that leaves its list in its destructor, as the automation classes do.
struct SelfUnlinking : Member {
    static inline ApiInstanceList<SelfUnlinking>* list = nullptr;
    ~SelfUnlinking() { list->Unlink(this); }
};

TEST(ApiInstanceList, SharedObjectIsNotDestroyedWhileAWalkOfAnotherThreadCallsIt) {
    ApiInstanceList<SelfUnlinking> list;
    SelfUnlinking::list = &list;
    // A shared object: the walk's reference does not keep it, its factory's end destroys it.
    auto* shared = new com::GlobalComObject<SelfUnlinking>();
    list.Link(shared);
    std::promise<void> called, finish;
    std::shared_future<void> finished = finish.get_future().share();
    std::thread walker([&] {
        list.ForEach([&](SelfUnlinking&) {
            called.set_value();
            finished.wait();
        });
    });
    called.get_future().wait();
    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        delete shared;
        destroyed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(destroyed.load()) << "destroyed while a walk was calling it";
    finish.set_value();
    destroyer.join();
    walker.join();
    EXPECT_TRUE(destroyed.load());
    EXPECT_TRUE(list.Empty());
}

TEST(ApiInstanceList, WalkThatReleasesTheLastReferenceDestroysTheObjectWithoutWaitingForItself) {
    ApiInstanceList<SelfUnlinking> list;
    SelfUnlinking::list = &list;
    com::ComObject<SelfUnlinking>* object = nullptr;
    ASSERT_EQ(com::ComObject<SelfUnlinking>::Create(&object), S_OK);
    list.Link(object);
    int visited = 0;
    // The client lets the object go during the walk: the walk's release is the last one, and
    // the destructor runs on the walking thread.
    list.ForEach([&](SelfUnlinking&) {
        ++visited;
        object->Release();
    });
    EXPECT_EQ(visited, 1);
    EXPECT_TRUE(list.Empty());
}

}  // namespace
