// Tests of the value objects' storage: objects made on one thread and freed on
// another, by threads that end, and made again from the recycled storage.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/exception.h"
#include "values/value.h"

namespace vesk95 {
namespace {

// A tree with objects of every storage size: scalars, texts, records, arrays.
std::unique_ptr<TRtcValue> MakeTree(int seed) {
  auto v = std::make_unique<TRtcValue>();
  TRtcArray* a = v->NewArray();
  for (int i = 0; i < 3000; ++i) {
    const int k = seed * 7919 + i;
    switch (i % 5) {
      case 0: a->setAsInteger(i, k); break;
      case 1: a->setAsText(i, u"gi\u00e1 tr\u1ecb " + std::u16string(static_cast<std::size_t>(k % 40), u'x')); break;
      case 2: a->setAsLargeInt(i, static_cast<std::int64_t>(k) << 33); break;
      case 3: {
        TRtcRecord* r = a->NewRecord(i);
        r->setAsFloat(u"f", k / 8.0);
        r->setAsBoolean(u"b", k % 2 == 0);
        break;
      }
      default: a->NewArray(i)->setAsCurrency(0, Currency{k * 100});
    }
  }
  return v;
}

TEST(ValueStorage, ObjectsFreedOnOtherThreadsAndByEndedThreadsAreReusedIntact) {
  const RtcByteArray expected0 = MakeTree(0)->asCodeEx();
  for (int round = 0; round < 3; ++round) {
    std::unique_ptr<TRtcValue> made;
    std::thread([&] { made = MakeTree(round); }).join();
    std::unique_ptr<TRtcValue> second;
    std::thread([&] {
      made.reset();
      second = MakeTree(0);
    }).join();
    // The main thread frees the second thread's tree and makes more objects
    // than it freed, drawing on what the ended threads left behind.
    const RtcByteArray code = second->asCodeEx();
    second.reset();
    std::vector<std::unique_ptr<TRtcValue>> trees;
    for (int t = 0; t < 3; ++t) trees.push_back(MakeTree(round + t));
    EXPECT_EQ(code, expected0);
    for (int t = 0; t < 3; ++t) EXPECT_EQ(trees[t]->asCodeEx(), MakeTree(round + t)->asCodeEx());
  }
}

TEST(ValueStorage, ThreadsMakeFreeAndDecodeAtTheSameTime) {
  const RtcByteArray expected = MakeTree(5)->asCodeEx();
  const std::string_view code(reinterpret_cast<const char*>(expected.data()), expected.size());
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        std::unique_ptr<TRtcValue> back = TRtcValue::FromCode(code);
        if (back->asCodeEx() != expected) ++failures[t];
      }
    });
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

TEST(ValueStorage, DecodedValuesMovedToAnotherTreeOutliveTheirOwnTree) {
  // Even elements move from tree 1 to tree 2; tree 1 is then freed on
  // another thread and its blocks serve a new decode while tree 2 lives.
  auto moveEven = [](TRtcArray& from, TRtcArray& to) {
    for (int i = 0; i < from.Count(); i += 2) {
      to.ClearObject(i);
      to.SetObject(i, from.ExtractObject(i));
    }
  };
  const RtcByteArray code1 = MakeTree(1)->asCodeEx(), code2 = MakeTree(2)->asCodeEx();
  auto view = [](const RtcByteArray& c) { return std::string_view(reinterpret_cast<const char*>(c.data()), c.size()); };
  auto built1 = MakeTree(1), built2 = MakeTree(2);
  moveEven(*built1->asArray(), *built2->asArray());
  const RtcByteArray expected = built2->asCodeEx();

  std::unique_ptr<TRtcValue> first = TRtcValue::FromCode(view(code1));
  std::unique_ptr<TRtcValue> second = TRtcValue::FromCode(view(code2));
  moveEven(*first->asArray(), *second->asArray());
  std::thread([&] { first.reset(); }).join();
  std::unique_ptr<TRtcValue> third = TRtcValue::FromCode(view(code1));
  EXPECT_EQ(second->asCodeEx(), expected);
  second.reset();
  EXPECT_EQ(third->asCodeEx(), code1);
}

TEST(ValueStorage, DecodesFailingPartWayFreeWhatTheyMade) {
  // Leaks show under the leak checker; here the storage must stay sound.
  const RtcByteArray code = MakeTree(3)->asCodeEx();
  const std::string_view text(reinterpret_cast<const char*>(code.data()), code.size());
  for (std::size_t cut = 1; cut < text.size(); cut += text.size() / 40) {
    EXPECT_THROW(TRtcValue::FromCode(text.substr(0, cut)), Exception) << cut;
    std::string damaged(text);
    damaged[cut] = '?';
    try {
      TRtcValue::FromCode(damaged);
    } catch (const Exception&) {
    }
  }
  EXPECT_EQ(TRtcValue::FromCode(text)->asCodeEx(), code);
}

TEST(ValueStorage, TreesBeyondTheSlabRegionMixSlabAndHeapBlocksIntact) {
  // About 800,000 small objects: more than the slab region holds, so later
  // blocks come from the heap, and frees sort each block back to where it came
  // from, also on another thread.
  auto big = [] {
    auto v = std::make_unique<TRtcValue>();
    TRtcArray* a = v->NewArray();
    for (int i = 0; i < 400000; ++i) a->NewArray(i)->setAsInteger(0, i);
    return v;
  };
  std::unique_ptr<TRtcValue> first = big();
  const RtcByteArray expected = first->asCodeEx();
  std::thread([&] { first.reset(); }).join();
  std::unique_ptr<TRtcValue> second;
  std::thread([&] { second = big(); }).join();
  EXPECT_EQ(second->asCodeEx(), expected);
  second.reset();
  RtcValueReleaseFreeMemory();
  EXPECT_EQ(MakeTree(1)->asCodeEx(), MakeTree(1)->asCodeEx());
}

}  // namespace
}  // namespace vesk95
