/*
 * Turns an error number into lower-case text and builds from it the one-line message of a failed
 * file operation, such as "open a.json: permission denied".
 */
#include <cerrno>
#include <cstring>
#include <string>

#include "sys/sys.h"

namespace orvale::sys {

std::string reason(int errnum) {
  // The conditions the store meets in practice, worded as users of the
  // system have always seen them; "disc quota exceeded" is relied on.
  switch (errnum) {
    case ENOENT:
      return "no such file or directory";
    case EACCES:
      return "permission denied";
    case EISDIR:
      return "is a directory";
    case ENOTDIR:
      return "not a directory";
    case ENAMETOOLONG:
      return "file name too long";
    case ELOOP:
      return "too many levels of symbolic links";
    case EROFS:
      return "read-only file system";
    case ENOSPC:
      return "no space left on device";
    case EDQUOT:
      return "disc quota exceeded";
    case EFBIG:
      return "file too large";
    case EIO:
      return "input/output error";
    case EMFILE:
      return "too many open files";
    case ENFILE:
      return "too many open files in system";
    default:
      break;
  }
  // The description is not translated, so messages stay the same in every locale. Zero skips the
  // lookup, which would call it success, and gives "errno 0"; an unknown number gives null and
  // ends the same way.
  const char* text = errnum > 0 ? strerrordesc_np(errnum) : nullptr;
  if (text == nullptr) return "errno " + std::to_string(errnum);
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

Error fileFailure(std::string_view op, std::string_view path, int errnum) {
  std::string text;
  // The 40 covers the three separator bytes and the longest fixed wording above, 33 bytes; a
  // longer description only makes the string grow.
  text.reserve(op.size() + path.size() + 40);
  text.append(op).append(" ").append(path).append(": ").append(reason(errnum));
  return Error{std::move(text)};
}

}  // namespace orvale::sys
