// Feeds arbitrary bytes to the tree stream reader. Whatever loads must save,
// load again and save to the very same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "notes/byte_stream.h"
#include "notes/node_tree.h"
#include "notes/tree_stream.h"
#include "platform/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  bp::TNodeTree tree;
  bp::ByteStream input(std::vector<std::uint8_t>(data, data + size));
  try {
    bp::LoadTreeFromStream(tree, input);
  } catch (const bp::Exception&) {
    // A failed load keeps what it read; that part must still be storable.
    bp::ByteStream partial;
    bp::SaveTreeToStream(tree, partial);
    return 0;
  }

  bp::ByteStream first;
  bp::SaveTreeToStream(tree, first);
  bp::TNodeTree again;
  first.Seek(0);
  bp::LoadTreeFromStream(again, first);  // must not throw
  if (again.TotalCount() != tree.TotalCount()) std::abort();
  bp::ByteStream second;
  bp::SaveTreeToStream(again, second);
  if (second.Bytes() != first.Bytes()) std::abort();
  return 0;
}
