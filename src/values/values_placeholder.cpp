// Keeps the library non-empty until the value model's sources arrive.
namespace vesk95 { int ValuesLibraryAnchor() { return 0; } }
