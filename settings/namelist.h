// NameList: a singly linked list of {name, value} word pairs behind an empty
// head entry, searched by name (ASCII case-insensitive) or by value; the first
// match wins. The list owns its entries, never the names or values in them.
#ifndef VOK_SETTINGS_NAMELIST_H
#define VOK_SETTINGS_NAMELIST_H

#include <cstddef>
#include <cstdint>

// A machine word: a text pointer, a flag reference, a nested list or a number.
using Word = std::uintptr_t;

inline Word ToWord(const void* p) {
  return reinterpret_cast<Word>(p);
}
inline const char* WordText(Word w) {
  return reinterpret_cast<const char*>(w);
}

struct NameEntry {
  Word name;
  Word value;
  NameEntry* next;
};

// One row of a built-in table; the value comes first. A table ends at the
// first row whose value is zero.
struct TablePair {
  Word value;
  const char* name;
};

class NameList {
 public:
  NameList();
  ~NameList();
  NameList(const NameList&) = delete;
  NameList& operator=(const NameList&) = delete;

  // Refused (null result) when the name is null or empty and the value is
  // zero at the same time.
  NameEntry* Append(const char* name, Word value);
  // Refused when the value is zero; the name word is never read as text.
  void AppendNumber(Word name, Word value);
  void AppendPairs(const TablePair* table);

  Word Find(const char* name) const;  // 0 when missing (or value zero)
  Word FindName(Word value) const;    // 0 when missing
  void Replace(const char* name, Word value);
  void Remove(const char* name);
  void RemoveValue(Word value);

  NameEntry* First() const { return head_.next; }

 private:
  NameEntry head_;
  NameEntry* tail_;  // last entry (the head while empty): appends take O(1)
};

// Text helpers. Results are new[] allocations; the caller releases them with
// delete[].
char* DupStr(const char* text, std::size_t size);  // size 0: the text's length
char* AllocZeroed(std::size_t n);                  // n + 1 zero bytes
bool InWordList(const char* list, const char* word);

// The lower-case form of an ASCII letter; any other byte as it is. Names
// and keys compare without regard to ASCII case throughout.
constexpr unsigned char LowerAscii(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// ASCII case-insensitive comparison of two NUL-terminated texts.
int StrCmpI(const char* a, const char* b);

#endif  // VOK_SETTINGS_NAMELIST_H
