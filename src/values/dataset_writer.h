// TDataSetWriter: the one writer of a dataset's code,
//
//   "DS=" n ";" fielddef{n} "ROWS=" m ";" row{m}
//   row := "AR=" k ";" value{k} | "X=;"
//
// used by a dataset value's to_Code and by the direct encoder of database
// results (datasets/encode_dataset.h). Values go through the item writers of
// code.h, the same ones every value's code is written with; RawValue appends a
// piece that is code already.
//
// The parts are written in the order a writer learns them: the field
// definitions, then the rows; the head holds the row count, so it is written
// with the count once that is known. A writer that knows the count first
// (a dataset value) writes the head, then the rows, into one buffer; one that
// learns it last (an open result) writes the rows into their own buffer as
// they come and the head after them, to be sent before them. The writer
// counts the rows it writes (Rows()).
//
// Every piece reserves its worst case in the buffer and is then written
// unchecked; the buffer grows in a cold path (TRtcHugeString).
//
// Threads: a writer and its buffer belong to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "values/code.h"
#include "values/dataset.h"

namespace vesk95 {

class TRtcArray;

namespace code {

class TDataSetWriter {
public:
  explicit TDataSetWriter(TRtcHugeString& out) noexcept : FOut(&out) {}

  // Where what follows goes.
  void SetOutput(TRtcHugeString& out) noexcept { FOut = &out; }
  TRtcHugeString& Output() const noexcept { return *FOut; }

  // The head of a dataset with the fields of fields and rows rows: "DS=",
  // the definitions and "ROWS=". A definition that fails to write raises
  // ERtcInfo "fld#i ..." (the head written so far stays).
  void Head(const TRtcDataSet& fields, std::size_t rows);

  // A row of k values; the k values follow.
  void StartRow(std::size_t k) {
    PutCount(*FOut, "AR", k);
    ++FRows;
  }
  void NullRow() {
    PutNull(*FOut);
    ++FRows;
  }
  // A row of the value model (none: a null row). A value that fails to write
  // raises ERtcInfo "idx#i ..."; the row is then written up to that value.
  void Row(const TRtcArray* row);
  // A compact row of a decoded dataset, written as the same values as objects.
  void Row(std::span<const TRtcCell> cells);
  // Rows started so far.
  std::size_t Rows() const noexcept { return FRows; }

  // Values.
  void Null() { PutNull(*FOut); }
  void Boolean(bool v) { PutBoolean(*FOut, v); }
  void Integer(std::int32_t v) { PutInt(*FOut, "I", v); }
  void LargeInt(std::int64_t v) { PutInt(*FOut, "L", v); }
  void Float(double v) { PutFloat(*FOut, v); }
  void CurrencyValue(Currency v) { PutCurrency(*FOut, v); }
  void DateTime(TDateTime v) { PutDateTime(*FOut, v); }
  // A text given as UTF-8, written as the text value it reads as: bytes that
  // are not clean UTF-8 read with replacement characters first.
  void TextUtf8(std::string_view utf8);
  // A string value of these bytes (one code unit per byte).
  void StringBytes(std::string_view bytes) { PutCountedBytes(*FOut, "S", bytes.data(), bytes.size()); }
  void ByteStream(std::string_view bytes) { PutCountedBytes(*FOut, "BS", bytes.data(), bytes.size()); }
  // Code written already: one or more whole values, wire bytes only.
  void RawValue(std::string_view code) { FOut->Add(code); }

private:
  TRtcHugeString* FOut;
  std::size_t FRows = 0;
};

}  // namespace code
}  // namespace vesk95
