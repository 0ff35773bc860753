// The ZIP reader refuses a whole archive for one entry flagged UTF-8 whose name (or comment) is
// not valid UTF-8. So the flags come off before the reader sees the archive, and the names they
// marked are decoded by the command itself.
#pragma once

#include <optional>
#include <span>
#include <vector>

namespace tolva {

// Clears general-purpose bit 11 of every central-directory entry of `archive`, in place, and
// answers per entry, in central-directory order, whether it was set. Changes nothing and answers
// nothing when no central directory can be walked whole; the reader then judges the archive.
std::optional<std::vector<bool>> take_utf8_flags(std::span<char> archive);

}  // namespace tolva
