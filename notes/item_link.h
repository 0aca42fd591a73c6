// Links from one note to another item of the notebook. A note keeps such a
// link as an ordinary hyperlink whose target is kItemLinkScheme followed by
// the decimal ID of the target item's note (its TEXT row), so the target
// survives moves of the item between trees. This is the one place that
// spells the form; whatever writes or follows these links goes through here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bp {

inline constexpr std::string_view kItemLinkScheme = "branchpad:item/";

// "branchpad:item/<text_id>"
std::string ItemLink(std::int32_t text_id);
// The note ID of an item link; nullopt for any other target.
std::optional<std::int32_t> ItemLinkTarget(std::string_view target);

}  // namespace bp
