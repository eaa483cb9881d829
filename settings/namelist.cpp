// Keyed lists and the small text helpers shared by the settings store, the
// driver and the conversion engine.
#include "namelist.h"

#include <cstring>
#include <new>

namespace {

// Whether the first n bytes of text equal word (NUL-terminated) without regard
// to ASCII case, word having exactly n bytes.
bool EqualsSpanI(const char* text, std::size_t n, const char* word) {
  for (std::size_t i = 0; i < n; ++i) {
    if (word[i] == '\0' || LowerAscii(static_cast<unsigned char>(text[i])) !=
                               LowerAscii(static_cast<unsigned char>(word[i]))) {
      return false;
    }
  }
  return word[n] == '\0';
}

bool IsEmptyText(const char* text) {
  return text == nullptr || *text == '\0';
}

}  // namespace

int StrCmpI(const char* a, const char* b) {
  const auto* p = reinterpret_cast<const unsigned char*>(a);
  const auto* q = reinterpret_cast<const unsigned char*>(b);
  while (*p != '\0' && LowerAscii(*p) == LowerAscii(*q)) {
    ++p;
    ++q;
  }
  return static_cast<int>(LowerAscii(*p)) - static_cast<int>(LowerAscii(*q));
}

NameList::NameList() : head_{0, 0, nullptr}, tail_(&head_) {}

NameList::~NameList() {
  NameEntry* entry = head_.next;
  while (entry != nullptr) {
    NameEntry* next = entry->next;
    delete entry;
    entry = next;
  }
}

NameEntry* NameList::Append(const char* name, Word value) {
  // An entry with neither a name nor a value could never be found again.
  if (IsEmptyText(name) && value == 0) return nullptr;
  auto* entry = new (std::nothrow) NameEntry{ToWord(name), value, nullptr};
  if (entry == nullptr) return nullptr;
  tail_->next = entry;
  tail_ = entry;
  return entry;
}

void NameList::AppendNumber(Word name, Word value) {
  // A zero value means "nothing" to the value searches that stacks rely on.
  if (value == 0) return;
  auto* entry = new (std::nothrow) NameEntry{name, value, nullptr};
  if (entry == nullptr) return;
  tail_->next = entry;
  tail_ = entry;
}

void NameList::AppendPairs(const TablePair* table) {
  if (table == nullptr) return;
  for (; table->value != 0; ++table) Append(table->name, table->value);
}

Word NameList::Find(const char* name) const {
  if (IsEmptyText(name)) return 0;
  for (const NameEntry* e = head_.next; e != nullptr; e = e->next) {
    if (e->name != 0 && StrCmpI(WordText(e->name), name) == 0) return e->value;
  }
  return 0;
}

Word NameList::FindName(Word value) const {
  if (value == 0) return 0;
  for (const NameEntry* e = head_.next; e != nullptr; e = e->next) {
    if (e->value == value) return e->name;
  }
  return 0;
}

void NameList::Replace(const char* name, Word value) {
  if (IsEmptyText(name) || head_.next == nullptr) return;
  for (NameEntry* e = head_.next; e != nullptr; e = e->next) {
    if (e->name != 0 && StrCmpI(WordText(e->name), name) == 0) {
      e->value = value;  // the old value stays with whoever made it
      return;
    }
  }
  Append(name, value);
}

void NameList::Remove(const char* name) {
  // An empty name is allowed here: it removes the first entry named "".
  if (name == nullptr) return;
  for (NameEntry* prev = &head_; prev->next != nullptr; prev = prev->next) {
    NameEntry* e = prev->next;
    if (e->name != 0 && StrCmpI(WordText(e->name), name) == 0) {
      prev->next = e->next;
      if (tail_ == e) tail_ = prev;
      delete e;
      return;
    }
  }
}

void NameList::RemoveValue(Word value) {
  if (value == 0) return;
  for (NameEntry* prev = &head_; prev->next != nullptr; prev = prev->next) {
    NameEntry* e = prev->next;
    if (e->value == value) {
      prev->next = e->next;
      if (tail_ == e) tail_ = prev;
      delete e;
      return;
    }
  }
}

char* DupStr(const char* text, std::size_t size) {
  // A missing text duplicates as the empty text.
  const std::size_t length = text == nullptr ? 0 : std::strlen(text);
  if (size == 0) size = length;
  char* copy = AllocZeroed(size);
  if (copy == nullptr) return nullptr;
  // A size below the text's length cuts the copy short rather than overrun.
  if (length > 0) std::memcpy(copy, text, length < size ? length : size);
  return copy;
}

// Failure to allocate is reported by a null result, never by an exception.
char* AllocZeroed(std::size_t n) {
  return new (std::nothrow) char[n + 1]();
}

bool InWordList(const char* list, const char* word) {
  if (IsEmptyText(list) || IsEmptyText(word)) return false;
  // Words are separated by single spaces; two spaces in a row make an empty
  // word, which never equals the non-empty word asked for.
  const char* start = list;
  for (;;) {
    const char* space = std::strchr(start, ' ');
    if (space == nullptr) return StrCmpI(start, word) == 0;
    if (EqualsSpanI(start, static_cast<std::size_t>(space - start), word)) return true;
    start = space + 1;
    if (*start == '\0') return false;
  }
}
