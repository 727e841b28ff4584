// The server's own counters for operators: calls of the remote functions by
// function and outcome with their durations, database errors, and the text
// exposition format (version 0.0.4) the admin listener's "/metrics" answers
// in. Figures that other objects keep (HTTP counters, sessions, pool,
// backups) are read by the admin listener when it renders.
//
// Threads: functions are added while the data module is being built, before
// it serves; afterwards the list is only read, and the counters are lock-free
// atomics that any thread bumps and reads. The data module owns the object.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/process_figures.h"

namespace vesk95 {

// Upper bounds (seconds) of the call duration histogram's buckets; +Inf follows.
inline constexpr std::array<double, 12> kCallDurationBuckets = {0.001, 0.005, 0.01, 0.025, 0.05, 0.1,
                                                                0.25,  0.5,   1,    2.5,   5,    10};

// The counters of one remote function.
class TFunctionMetrics {
public:
  explicit TFunctionMetrics(std::string name) : FName(std::move(name)) {}
  const std::string& Name() const { return FName; }

  // One call that ended (ok: without an exception) after duration.
  void Record(bool ok, std::chrono::nanoseconds duration);

  std::uint64_t Ok() const { return FOk.load(std::memory_order_relaxed); }
  std::uint64_t Errors() const { return FErrors.load(std::memory_order_relaxed); }
  // Calls per bucket, not cumulative; the last one is +Inf.
  std::uint64_t Bucket(std::size_t i) const { return FBuckets[i].load(std::memory_order_relaxed); }
  std::uint64_t SumNanoseconds() const { return FSumNs.load(std::memory_order_relaxed); }

private:
  const std::string FName;
  std::atomic<std::uint64_t> FOk{0}, FErrors{0}, FSumNs{0};
  std::array<std::atomic<std::uint64_t>, kCallDurationBuckets.size() + 1> FBuckets{};
};

class TServerMetrics {
public:
  // Adds a function's counters (before serving only); the reference stays
  // valid for the life of this object.
  TFunctionMetrics& AddFunction(std::string name);
  const std::vector<std::unique_ptr<TFunctionMetrics>>& Functions() const { return FFunctions; }

  // A call whose failure came from the database (Exception::fromDatabase).
  void CountDatabaseError() { FDatabaseErrors.fetch_add(1, std::memory_order_relaxed); }
  std::uint64_t DatabaseErrors() const { return FDatabaseErrors.load(std::memory_order_relaxed); }

  // The call families (calls, durations, database errors) in the text format.
  void Render(std::string& out) const;

private:
  std::vector<std::unique_ptr<TFunctionMetrics>> FFunctions;
  std::atomic<std::uint64_t> FDatabaseErrors{0};
};


// Appends metric families in the text exposition format. Each family is a
// "# HELP" and a "# TYPE" line followed by its samples; label values are
// escaped as the format asks.
class TMetricsText {
public:
  explicit TMetricsText(std::string& out) : FOut(out) {}
  // type: "counter", "gauge" or "histogram".
  void Family(std::string_view name, std::string_view type, std::string_view help);
  // One sample; labels is a list of name, value pairs.
  void Sample(std::string_view name, double value,
              std::initializer_list<std::pair<std::string_view, std::string_view>> labels = {});
  // A family with one unlabelled sample.
  void Single(std::string_view name, std::string_view type, std::string_view help, double value);

private:
  std::string& FOut;
};

}  // namespace vesk95
