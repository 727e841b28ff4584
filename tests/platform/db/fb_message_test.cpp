// The column readers of a message buffer on hand-made records: the currency
// rescale (rounding half away from zero, the range refused past it) for every
// integer type and scale, and the text of VARCHAR and CHAR columns.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "base/text.h"
#include "platform/db/fb_message.h"

namespace vesk95 {
namespace {

using namespace fbi;

// A record of one column at offset 8 (null flag at 0) holding bytes.
struct Record {
  // Zero-filled, so the null flag at offset 0 and every byte past the copied value start at zero;
  // the 64 bytes leave room for up to 56 bytes of value at offset 8.
  std::vector<unsigned char> bytes = std::vector<unsigned char>(64, 0);
  TFbColumn column;

  Record(unsigned sqlType, int scale, const void* value, std::size_t n, unsigned length = 0, unsigned charSet = 0) {
    column.sqlType = sqlType;
    column.scale = scale;
    // A VARCHAR passes its declared length explicitly because n also counts the two-byte length
    // prefix: the varying case copies 7 bytes but declares 4.
    column.length = length ? length : static_cast<unsigned>(n);
    column.charSet = charSet;
    column.offset = 8;
    column.nullOffset = 0;
    std::memcpy(bytes.data() + 8, value, n);
  }
  const unsigned char* rec() const { return bytes.data(); }
};

template <class T>
Record Integer(unsigned sqlType, int scale, T v) {
  // The value's bytes are copied in host order, and sizeof v gives the width the SQL type expects:
  // 2 bytes for a smallint, 4 for an integer, 8 for a bigint.
  return Record(sqlType, scale, &v, sizeof v);
}

TEST(FbColumn, CurrencyRescalesEveryIntegerTypeAndRefusesWhatDoesNotFit) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    const char* what;
    Record record;
    std::int64_t raw;  // the currency's 1/10000 units; unused when refused
    bool refused;
  };
  // Worked cases: -1234 at scale -2 is -12.34, or -123400 units; 1234550 at scale -6 is 12345.50
  // units, rounded to 12346; kMin at scale -8 is -922337203685477.5808 units, rounded away from
  // zero to kMin / 10000 - 1; kMax at scale -2 needs a factor of 100 and overflows.
  const Case cases[] = {
      {"smallint, 2 decimals", Integer<std::int16_t>(kShort, -2, -1234), -123400, false},
      {"integer, 6 decimals, half rounds up", Integer<std::int32_t>(kLong, -6, 1234550), 12346, false},
      {"integer, 6 decimals, half rounds away from zero", Integer<std::int32_t>(kLong, -6, -1234550), -12346, false},
      {"integer, 6 decimals, below half", Integer<std::int32_t>(kLong, -6, 1234549), 12345, false},
      {"bigint, no decimals, the largest that fits", Integer<std::int64_t>(kInt64, 0, kMax / 10000), kMax / 10000 * 10000, false},
      {"bigint, no decimals, one more", Integer<std::int64_t>(kInt64, 0, kMax / 10000 + 1), 0, true},
      {"bigint, no decimals, the smallest that fits", Integer<std::int64_t>(kInt64, 0, kMin / 10000), kMin / 10000 * 10000, false},
      {"bigint, no decimals, one less", Integer<std::int64_t>(kInt64, 0, kMin / 10000 - 1), 0, true},
      {"bigint, 2 decimals, past the range", Integer<std::int64_t>(kInt64, -2, kMax), 0, true},
      {"bigint, 8 decimals, the extremes fit", Integer<std::int64_t>(kInt64, -8, kMin), kMin / 10000 - 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.refused) {
      // ADD_FAILURE is non-fatal, so a refused case that does not throw is reported and the loop
      // still checks the cases after it.
      try {
        c.record.column.currency(c.record.rec());
        ADD_FAILURE() << "no error";
      } catch (const EDatabaseError& e) {
        // The message is converted to UTF-8 so it can be compared with a narrow literal.
        EXPECT_EQ(Utf16ToUtf8(e.message()), "Currency value out of range");
      }
    } else {
      EXPECT_EQ(c.record.column.currency(c.record.rec()).raw, c.raw);
    }
  }
}

TEST(FbColumn, TextOfVaryingAndCharColumns) {
  // The first two bytes hold the length 4, so the trailing 'x' lies past the value and must not
  // appear in the text.
  const unsigned char varying[] = {4, 0, 'a', 'b', ' ', ' ', 'x'};
  // Only 4 bytes are copied, so the array's terminating NUL never enters the column.
  const char padded[] = "ab  ";
  struct Case {
    const char* what;
    Record record;
    std::string text;
  };
  // Only the UTF-8 CHAR cases drop trailing blanks: a CHAR of blanks alone becomes empty, while
  // octets keep every byte.
  const Case cases[] = {
      {"VARCHAR keeps its blanks", Record(kVarying, 0, varying, sizeof varying, 4, kCharSetUtf8), "ab  "},
      {"CHAR of text loses the padding", Record(kText, 0, padded, 4, 4, kCharSetUtf8), "ab"},
      {"CHAR of octets keeps every byte", Record(kText, 0, padded, 4, 4, kCharSetOctets), "ab  "},
      {"CHAR of blanks only", Record(kText, 0, "    ", 4, 4, kCharSetUtf8), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.record.column.text(c.record.rec()), c.text);
  }
}

}  // namespace
}  // namespace vesk95
