// Registering a desktop entry as the default handler of its link schemes through GIO.
#pragma once

#include <filesystem>

#include "platform/gtk/desktop_entry.hpp"

namespace shell::gtk {

// Writes the handler's entry into `applications` (the installed entry's text when the executable
// runs from an install prefix that has one, else the generated text), leaving an identical file
// untouched, then makes it the default for each scheme it is not yet the default of.
Status register_link_handler_entry(const LinkHandlerEntry& entry,
                                   const std::filesystem::path& applications);

}  // namespace shell::gtk
