/*
 * Checks the signature, then has a tokenizer feed the bytes to a document builder, which hands
 * over the result.
 */
#include "notes/rtf_reader.h"

#include <algorithm>
#include <string_view>

#include "notes/rtf_document_builder.h"
#include "notes/rtf_tokenizer.h"

namespace bp {

namespace {

constexpr std::string_view kSignature = "{\\rtf";

}  // namespace

std::optional<TDocument> ReadRtf(std::span<const std::uint8_t> data) {
  // The size is tested first because std::equal would read past the end of shorter data.
  if (data.size() < kSignature.size() ||
      !std::equal(kSignature.begin(), kSignature.end(), data.begin())) {
    return std::nullopt;
  }
  rtf::RtfDocumentBuilder builder;
  rtf::RtfTokenizer<rtf::RtfDocumentBuilder>(data, builder).Run();
  return builder.Finish();
}

}  // namespace bp
