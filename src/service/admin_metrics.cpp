// Call counters, process figures and the text exposition format.
#include "service/admin_metrics.h"

#include <cmath>
#include <cstdio>

namespace vesk95 {

// A call lands in exactly one bucket: the first whose upper bound is at least its duration in
// seconds, or the extra last (+Inf) bucket past the twelfth bound. For example, 0.03 s passes
// 0.001, 0.005, 0.01 and 0.025 and stops at index 4 (0.05), while 12 s ends at index 12.
void TFunctionMetrics::Record(bool ok, std::chrono::nanoseconds duration) {
  (ok ? FOk : FErrors).fetch_add(1, std::memory_order_relaxed);
  // A negative duration counts as zero, so the unsigned sum cannot be pushed down by a huge
  // wrapped value.
  const auto ns = duration.count() < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(duration.count());
  FSumNs.fetch_add(ns, std::memory_order_relaxed);
  const double seconds = static_cast<double>(ns) / 1e9;
  std::size_t i = 0;
  while (i < kCallDurationBuckets.size() && seconds > kCallDurationBuckets[i]) ++i;
  FBuckets[i].fetch_add(1, std::memory_order_relaxed);
}

// Each function's counters live in their own heap object, so the returned reference survives later
// push_back calls that reallocate the vector.
TFunctionMetrics& TServerMetrics::AddFunction(std::string name) {
  FFunctions.push_back(std::make_unique<TFunctionMetrics>(std::move(name)));
  return *FFunctions.back();
}

namespace {

// Whole numbers below 2^53 print with no fraction, so 3 gives "3". Other values use 17 significant
// digits, which is enough to read the same double back. Infinities print as the format's "+Inf"
// and "-Inf".
std::string FormatValue(double v) {
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char text[40];
  if (v == std::floor(v) && std::fabs(v) < 9007199254740992.0)
    std::snprintf(text, sizeof text, "%.0f", v);
  else
    std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

// Only backslash, double quote and newline are escaped, the three characters the format requires
// in label values; for example, a"b is written as a\"b.
void AppendLabelValue(std::string& out, std::string_view value) {
  for (char c : value) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '"')
      out += "\\\"";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
}

}  // namespace

void TMetricsText::Family(std::string_view name, std::string_view type, std::string_view help) {
  FOut.append("# HELP ").append(name).append(" ").append(help).append("\n");
  FOut.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

// Labels print in the order given, comma-separated, with quoted values. For example, one sample
// reads vesk95_function_calls_total{function="X",outcome="ok"} 5.
void TMetricsText::Sample(std::string_view name, double value,
                          std::initializer_list<std::pair<std::string_view, std::string_view>> labels) {
  FOut.append(name);
  if (labels.size() > 0) {
    FOut += '{';
    bool first = true;
    for (const auto& [label, text] : labels) {
      if (!first) FOut += ',';
      first = false;
      FOut.append(label).append("=\"");
      AppendLabelValue(FOut, text);
      FOut += '"';
    }
    FOut += '}';
  }
  FOut.append(" ").append(FormatValue(value)).append("\n");
}

void TMetricsText::Single(std::string_view name, std::string_view type, std::string_view help, double value) {
  Family(name, type, help);
  Sample(name, value);
}

// Each family writes its HELP and TYPE lines once, followed by the samples of every function in
// the order AddFunction added them.
void TServerMetrics::Render(std::string& out) const {
  TMetricsText text(out);
  text.Family("vesk95_function_calls_total", "counter", "Remote function calls by function and outcome.");
  for (const auto& f : FFunctions) {
    text.Sample("vesk95_function_calls_total", static_cast<double>(f->Ok()),
                {{"function", f->Name()}, {"outcome", "ok"}});
    text.Sample("vesk95_function_calls_total", static_cast<double>(f->Errors()),
                {{"function", f->Name()}, {"outcome", "error"}});
  }
  text.Family("vesk95_function_call_duration_seconds", "histogram", "Duration of remote function calls.");
  for (const auto& f : FFunctions) {
    std::uint64_t cumulative = 0;
    // The loop runs one step past the bounds so that it also reaches the +Inf bucket. The
    // per-bucket counts are summed as it goes, so each "le" sample is cumulative: per-bucket
    // counts 2, 3, 0 are emitted as 2, 5, 5.
    for (std::size_t i = 0; i <= kCallDurationBuckets.size(); ++i) {
      cumulative += f->Bucket(i);
      const std::string le =
          i < kCallDurationBuckets.size() ? FormatValue(kCallDurationBuckets[i]) : std::string("+Inf");
      text.Sample("vesk95_function_call_duration_seconds_bucket", static_cast<double>(cumulative),
                  {{"function", f->Name()}, {"le", le}});
    }
    // The count is the buckets' total, so that it agrees with +Inf even while
    // calls are being recorded.
    text.Sample("vesk95_function_call_duration_seconds_sum", static_cast<double>(f->SumNanoseconds()) / 1e9,
                {{"function", f->Name()}});
    text.Sample("vesk95_function_call_duration_seconds_count", static_cast<double>(cumulative),
                {{"function", f->Name()}});
  }
  text.Single("vesk95_database_errors_total", "counter",
              "Remote function calls that failed with a database error.", static_cast<double>(DatabaseErrors()));
}

}  // namespace vesk95
