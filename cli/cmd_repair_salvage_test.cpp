// `bpn repair` and `bpn fs repair` on notes notebooks damaged below the
// tables: a page that fails its check, a notebook cut short. What survives
// comes back, what does not is named, and a loss never exits 0.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/fs_cli_fixture_test.h"
#include "container/page_format.h"
#include "container/part_format.h"
#include "container/single_file_system.h"
#include "engine/database.h"
#include "notes/notebook.h"
#include "notes/notebook_items.h"

namespace bp::testing_cli {
namespace {

class QuietPrompts : public TNotebookPrompts {
 public:
  std::optional<std::string> AskPassword(const std::string&, const std::string&,
                                         const std::string&) override {
    return std::nullopt;
  }
  void ShowMessage(const std::string& text) override { ADD_FAILURE() << text; }
};

class BpnSalvage : public BpnFs {
 protected:
  // "Default" with "My Notes" and three items whose notes start with
  // Alpha, Beta and Gamma.
  void MakeNotes() {
    {
      QuietPrompts prompts;
      TNotebook nb;
      ASSERT_TRUE(nb.CreateNotebook(Book(), prompts));
      ASSERT_TRUE(nb.OpenNotebook(Book(), prompts));
      for (const char* word : {"Alpha", "Beta", "Gamma"}) {
        TTreeNode* node = InsertItem(nb.Trees(), TInsertMode::kAfter, [&](TNodeData& data) {
          data.Title = std::string("item ") + word;
          return true;
        });
        ASSERT_NE(node, nullptr);
        const std::string body = std::string(word) + " note\n" + std::string(2000, 'x');
        ASSERT_TRUE(nb.Notes().WriteCurrentBody(std::vector<std::uint8_t>(body.begin(), body.end())));
      }
      nb.Trees().SaveCurrent();
      nb.Close();
    }
    aaShutdownEngine();
  }

  // Flips a byte in the middle of the first data page of a file inside the
  // notebook, so that the page fails its check.
  void DamagePageOf(const std::string& file) {
    std::vector<PageNo> pages;
    std::int32_t page_size = 0;
    {
      TContainerOptions options;
      options.mode = kOpenForReading;
      auto container = TESingleFileSystem::Open(Book(), options);
      ASSERT_TRUE(container->FileDataPages(file, pages));
      page_size = container->Facts().PageSize;
    }
    ASSERT_FALSE(pages.empty());
    std::fstream f(Book(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(static_cast<std::streamoff>(kPartHeaderSize) +
            static_cast<std::streamoff>(pages[0]) * page_size + kPageHeaderSize + 40);
    char c = 0;
    f.get(c);
    f.seekp(-1, std::ios::cur);
    f.put(static_cast<char>(c ^ 0x5A));
  }

  Result Bpn(const std::vector<std::string>& args) {
    testing_process::RunOptions options;
    options.clear_prefixes = {"BPN_"};
    return testing_process::RunProcess(BPN_EXE, args, options);
  }
};

TEST_F(BpnSalvage, ASoundNotebookIsRepairedQuietly) {
  MakeNotes();
  const Result r = Bpn({"repair", Book()});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("lost"), std::string::npos) << r.out;
}

TEST_F(BpnSalvage, NotesOfALostTreeStreamGoUnderRecoveredItemsWithTheirFirstLines) {
  MakeNotes();
  DamagePageOf("\\TREE.bdf");
  const Result r = Bpn({"repair", Book()});
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("Tree \"Default\" could not be read"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("4 note(s) moved to \"Recovered items\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"Beta note\""), std::string::npos) << r.out;

  const Result shown = Bpn({"notebook", "show", Book()});
  const std::size_t tree = shown.out.find("Recovered items");
  ASSERT_NE(tree, std::string::npos) << shown.out << shown.err;
  for (const char* line : {"Alpha note", "Beta note", "Gamma note"})
    EXPECT_NE(shown.out.find(line, tree), std::string::npos) << line << "\n" << shown.out;
  // Once placed, they stay: a second repair moves nothing again.
  const Result again = Bpn({"repair", Book()});
  EXPECT_EQ(again.out.find("moved"), std::string::npos) << again.out;
}

TEST_F(BpnSalvage, ALostNotePageNamesTheNotesAndExitsOne) {
  MakeNotes();
  DamagePageOf("\\TEXT.bdf");
  const Result r = Bpn({"repair", Book()});
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("lost their text"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"item Alpha\" (ID 2)"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("the repair lost or moved notes"), std::string::npos) << r.err;
}

TEST_F(BpnSalvage, ACutShortNotebookIsNeverRepairedInSilence) {
  MakeNotes();
  std::filesystem::resize_file(Book(), 5000);  // the header page and a little more
  const std::string cut = Slurp(Book());
  const Result fs = Bpn({"fs", "repair", Book()});
  EXPECT_EQ(fs.code, 3) << fs.out << fs.err;
  EXPECT_NE(fs.out.find("cut short"), std::string::npos) << fs.out;

  std::ofstream(Book(), std::ios::binary | std::ios::trunc) << cut;
  const Result r = Bpn({"repair", Book()});
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("cut short"), std::string::npos) << r.out;
  // What is left opens: the tables were made again, empty.
  const Result shown = Bpn({"notebook", "show", Book()});
  EXPECT_EQ(shown.code, 0) << shown.out << shown.err;
}

}  // namespace
}  // namespace bp::testing_cli
