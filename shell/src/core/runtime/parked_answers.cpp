#include "runtime/parked_answers.hpp"

#include <charconv>

#include "isolation/isolation_crypto.hpp"

namespace shell {

Result<std::uint64_t> ParkedAnswers::park(PageLoadId page_load, Bytes bytes) {
  std::uint64_t ticket = 0;
  do {
    auto drawn = secure_random64();
    if (!drawn) return make_error("failed to draw a ticket for the answer: " + drawn.message());
    ticket = *drawn;
  } while (ticket == 0 || parked_.contains(ticket));
  parked_.emplace(ticket, Parked{page_load, std::move(bytes)});
  return ticket;
}

std::optional<Bytes> ParkedAnswers::take(std::string_view ticket_text) {
  std::uint64_t ticket = 0;
  auto [end, ec] =
      std::from_chars(ticket_text.data(), ticket_text.data() + ticket_text.size(), ticket);
  if (ec != std::errc() || end != ticket_text.data() + ticket_text.size()) return std::nullopt;
  auto parked = parked_.find(ticket);
  if (parked == parked_.end()) return std::nullopt;
  Bytes bytes = std::move(parked->second.bytes);
  parked_.erase(parked);
  return bytes;
}

void ParkedAnswers::drop_page_load(PageLoadId page_load) {
  std::erase_if(parked_,
                [page_load](const auto& entry) { return entry.second.page_load == page_load; });
}

}  // namespace shell
