/*
 * Builds and parses item link addresses; parsing accepts what ItemLink writes for a positive ID.
 */
#include "notes/item_link.h"

#include <charconv>

namespace bp {

std::string ItemLink(std::int32_t text_id) {
  return std::string(kItemLinkScheme) + std::to_string(text_id);
}

std::optional<std::int32_t> ItemLinkTarget(std::string_view target) {
  if (target.substr(0, kItemLinkScheme.size()) != kItemLinkScheme) return std::nullopt;
  const std::string_view digits = target.substr(kItemLinkScheme.size());
  std::int32_t id = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  // The rest must be one whole positive number: "12" gives 12, while "", "12x", "0" and
  // "99999999999" give nullopt.
  if (error != std::errc() || end != digits.data() + digits.size() || id <= 0) return std::nullopt;
  return id;
}

}  // namespace bp
