// The root of the remote value tree: the value types, the storage of value
// objects, TRtcValueObject and the factories (ObjectFromType, ObjectFromVariant).
//
// Ownership: a container owns every object it holds; nothing is shared between
// two owners and copies are deep. Objects are not thread-safe; a value tree
// belongs to one thread at a time.
//
// Native encoding hooks: to_Code / from_Code and the entry points toCode,
// toCodeEx and ObjectFromCode belong to the native encoding (code*.cpp).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "values/convert.h"
#include "values/exceptions.h"
#include "values/variant.h"

namespace vesk95 {

enum TRtcValueTypes : std::uint8_t {
  rtc_Null = 0,
  rtc_Variable = 1,
  rtc_Function = 2,
  rtc_Exception = 3,
  rtc_Array = 4,
  rtc_Record = 5,
  rtc_DataSet = 6,
  rtc_Text = 7,
  rtc_String = 8,
  rtc_WideString = 9,
  rtc_Boolean = 10,
  rtc_Integer = 11,
  rtc_Cardinal = 12,
  rtc_LargeInt = 13,
  rtc_Float = 14,
  rtc_Currency = 15,
  rtc_DateTime = 16,
  rtc_ByteStream = 17,
  rtc_OID = 18,
  rtc_ByteArray = 19,
  rtc_Variant = 20,
};

class TRtcValueObject;
class TRtcSimpleValue;
class TRtcValue;
class TRtcAbsRecord;
class TRtcRecord;
class TRtcAbsArray;
class TRtcArray;
class TRtcDataRow;
class TRtcDataSet;
class TRtcFunctionInfo;

// ---- Root ---------------------------------------------------------------------

// The storage of value objects and of the small lists inside them: per-thread
// recycled blocks for small sizes, the heap for the rest (value_alloc.cpp).
void* RtcValueAllocate(std::size_t bytes);
void RtcValueFree(void* p, std::size_t bytes) noexcept;

namespace value_pool {

// The calling thread's lists of free blocks by size class (16, 32 ... 128
// bytes), owned by that thread; value_alloc.cpp keeps them. The inline paths
// below serve the common case, a block of a class whose list has one, and
// leave everything else to RtcValueAllocate / RtcValueFree.
inline constexpr std::size_t kGranule = 16;
inline constexpr std::size_t kClasses = 8;

struct FreeBlock {
  FreeBlock* next;
};

enum class PoolState : unsigned char { Unused, Active, Gone };

// Trivially destructible, so it stays usable while the thread's other
// thread-local objects are destroyed.
struct PoolLists {
  FreeBlock* head[kClasses];
  char* slab;  // the uncut rest of the thread's current slab
  std::size_t slabLeft;
  PoolState state;
};

extern constinit thread_local PoolLists tLists;
// The first byte of the region slabs are cut from (null until it is reserved)
// and its size; set once, before any block of it is handed out.
extern std::atomic<char*> gRegionBase;
inline constexpr std::size_t kRegionBytes = std::size_t{8} << 20;

inline void* Allocate(std::size_t size) {
  const std::size_t c = (size - 1) / kGranule;  // size > 0: every object has a vtable
  PoolLists& l = tLists;
  if (c < kClasses) {
    if (FreeBlock* b = l.head[c]) {
      l.head[c] = b->next;
      return b;
    }
  }
  return RtcValueAllocate(size);
}

inline void Free(void* p, std::size_t size) noexcept {
  const std::size_t c = (size - 1) / kGranule;
  PoolLists& l = tLists;
  const char* base = gRegionBase.load(std::memory_order_relaxed);
  if (c < kClasses && l.state == PoolState::Active && base &&
      reinterpret_cast<std::uintptr_t>(p) - reinterpret_cast<std::uintptr_t>(base) < kRegionBytes) {
    FreeBlock* b = static_cast<FreeBlock*>(p);
    b->next = l.head[c];
    l.head[c] = b;
    return;
  }
  RtcValueFree(p, size);
}

}  // namespace value_pool
// Gives the heap's free pages back to the system, and the room of decoded
// cells that the calling thread keeps; worth its cost after a large tree of
// values was freed. Any thread.
void RtcValueReleaseFreeMemory() noexcept;

template <class T>
struct TRtcValueAllocator {
  using value_type = T;
  TRtcValueAllocator() = default;
  template <class U>
  TRtcValueAllocator(const TRtcValueAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(RtcValueAllocate(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { RtcValueFree(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const TRtcValueAllocator<U>&) const noexcept { return true; }
};

class TRtcValueObject {
public:
  TRtcValueObject() = default;
  TRtcValueObject(const TRtcValueObject&) = delete;
  TRtcValueObject& operator=(const TRtcValueObject&) = delete;
  virtual ~TRtcValueObject() = default;

  // Value objects come from per-thread lists of recycled blocks (value_alloc.cpp).
  static void* operator new(std::size_t size) { return value_pool::Allocate(size); }
  static void operator delete(void* p, std::size_t size) noexcept { value_pool::Free(p, size); }

  // The class name used in messages ("TRtcIntegerValue", "TRtcRecord" ...).
  virtual std::u16string_view ClassName() const noexcept = 0;

  // Fills this object, which must be empty, with a deep copy of Source (same class).
  virtual void CopyFrom(const TRtcValueObject& Source) = 0;
  virtual TRtcValueTypes GetType() const = 0;
  TRtcValueTypes isType() const { return GetType(); }
  // True if the object can be read as type typ.
  virtual bool TypeCheck(TRtcValueTypes typ) const = 0;
  // A new deep copy (a holder gives a copy of what it holds, or none).
  virtual std::unique_ptr<TRtcValueObject> copyOf() const = 0;

  // Native encoding: appends this object's code to out (one byte per code unit).
  // The codec picks the writer by GetType (code_write.cpp).
  void to_Code(std::string& out) const;
  // Native encoding: reads this object's own code from data at position at into
  // this (empty) object and leaves at just past it. The codec picks the reader
  // by GetType (code_read.cpp).
  void from_Code(std::string_view data, int& at, int MaxDepth);

  // Native encoding entry points (code*.cpp).
  std::u16string toCode() const;
  RtcByteArray toCodeEx() const;
  static std::unique_ptr<TRtcValueObject> ObjectFromCode(std::string_view data, int& at, int MaxDepth);
  static std::unique_ptr<TRtcValueObject> ObjectFromCode(std::string_view data);

  // Cheap downcasts used on hot paths: this object as a scalar / as a holder, or null.
  virtual TRtcSimpleValue* simpleValue() noexcept { return nullptr; }
  const TRtcSimpleValue* simpleValue() const noexcept { return const_cast<TRtcValueObject*>(this)->simpleValue(); }
  virtual TRtcValue* holderValue() noexcept { return nullptr; }
  const TRtcValue* holderValue() const noexcept { return const_cast<TRtcValueObject*>(this)->holderValue(); }
};

// A new empty object of the class of typ; none for rtc_Null; an empty TRtcValue
// for rtc_Variant; ERtcInfo "Unsupported object type in function ObjectFromType."
// for any other number.
std::unique_ptr<TRtcValueObject> ObjectFromType(TRtcValueTypes typ);
// The new object for a variant: none for empty and null, else the scalar of its
// kind; EConvertError "Unsupported Variant type." for other kinds.
std::unique_ptr<TRtcValueObject> ObjectFromVariant(const TVariant& v);
// True for none and for every type but function calls, arrays, records and
// datasets; a holder is judged by what it holds.
bool ValueIsSimple(const TRtcValueObject* obj);

}  // namespace vesk95
