/*
 * Passes bytes to the next sink with each line feed written as CR LF, then takes on the next
 * sink's error.
 */
#include "sinks.h"

#include <cstring>

void CrLfSink::Write(const char* data, std::size_t size) {
  const char* end = data + size;
  while (data < end) {
    const char* nl = static_cast<const char*>(std::memchr(data, '\n', end - data));
    if (nl == nullptr) {
      next_.Write(data, static_cast<std::size_t>(end - data));
      break;
    }
    // A line feed at the start of the remaining bytes sends no empty write ahead of its CR LF.
    if (nl > data) next_.Write(data, static_cast<std::size_t>(nl - data));
    next_.Write("\r\n", 2);
    data = nl + 1;
  }
  if (next_.Error() != 0) Fail(next_.Error());
}
