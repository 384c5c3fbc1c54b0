// The plug-in's face to the host: registration and the load procedure's
// replies, called with prepared parameter arrays as the host library would.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "load-helpers.h"
#include "load-params.h"

namespace {

using abr_builder::brush;
using abr_builder::v12_file;
using abr_builder::v12_sampled;
using load_helpers::HostTest;
using load_helpers::message;
using load_helpers::Report;
using memory_host::host;

// The host finds the plug-in through this table: it calls query to learn what is offered and run
// to do the work. The null entries mean that there is nothing to call at start or exit.
TEST(PlugInInfo, HasOnlyQueryAndRun) {
  EXPECT_EQ(PLUG_IN_INFO.init_proc, nullptr);
  EXPECT_EQ(PLUG_IN_INFO.quit_proc, nullptr);
  EXPECT_EQ(PLUG_IN_INFO.query_proc, &query);
  EXPECT_EQ(PLUG_IN_INFO.run_proc, &run);
}

class QueryTest : public HostTest {};

TEST_F(QueryTest, RegistersTheLoadProcedureMimeTypeAndExtension) {
  query();

  // Compares the full list in order. The procedure has to be installed before the handlers, which
  // refer to it by name.
  EXPECT_EQ(host().calls, (std::vector<std::string>{"gimp_install_procedure", "gimp_register_file_handler_mime",
                                                    "gimp_register_magic_load_handler"}));

  ASSERT_EQ(host().procedures.size(), 1u);
  const memory_host::Procedure &p = host().procedures[0];
  EXPECT_EQ(p.name, "file_abr_load");
  EXPECT_EQ(p.blurb, "loads brushes of the Photoshop(tm) ABR file format");
  EXPECT_EQ(p.help, "This filter loads brushes of Adobe Photoshop(tm) ABR format.");
  EXPECT_FALSE(p.author.empty());
  EXPECT_EQ(p.copyright, p.author);
  EXPECT_EQ(p.date, "2007");
  EXPECT_EQ(p.menu_label, "Photoshop Brush");
  // A loader needs no open image, so no image types are given.
  EXPECT_TRUE(p.image_types_null);
  EXPECT_EQ(p.type, GIMP_PLUGIN);

  // The number and order of these parameters are what the host passes to a load procedure, and
  // run() reads them by position. The size is asserted first because the entries are indexed.
  ASSERT_EQ(p.params.size(), 3u);
  EXPECT_EQ(p.params[0].type, GIMP_PDB_INT32);
  EXPECT_EQ(p.params[0].name, "run_mode");
  EXPECT_EQ(p.params[0].description, "Interactive, non-interactive");
  EXPECT_EQ(p.params[1].type, GIMP_PDB_STRING);
  EXPECT_EQ(p.params[1].name, "filename");
  EXPECT_EQ(p.params[1].description, "The name of the file to load");
  EXPECT_EQ(p.params[2].type, GIMP_PDB_STRING);
  EXPECT_EQ(p.params[2].name, "raw_filename");
  EXPECT_EQ(p.params[2].description, "The name of the file to load");

  // Just the image is declared. The status that run() puts in front of it is not listed here,
  // which is why a successful reply has two values.
  ASSERT_EQ(p.return_vals.size(), 1u);
  EXPECT_EQ(p.return_vals[0].type, GIMP_PDB_IMAGE);
  EXPECT_EQ(p.return_vals[0].name, "image");
  EXPECT_EQ(p.return_vals[0].description, "Output image");

  ASSERT_EQ(host().mime_handlers.size(), 1u);
  EXPECT_EQ(host().mime_handlers[0].first, "file_abr_load");
  EXPECT_EQ(host().mime_handlers[0].second, "image/x-photoshop-abr");

  ASSERT_EQ(host().magic_handlers.size(), 1u);
  EXPECT_EQ(host().magic_handlers[0].procedure, "file_abr_load");
  EXPECT_EQ(host().magic_handlers[0].extensions, "abr");
  EXPECT_EQ(host().magic_handlers[0].prefixes, "");
  EXPECT_EQ(host().magic_handlers[0].magics, "");
}

// Calls run() the way the host library does and keeps the reply.
class RunTest : public HostTest {
 protected:
  // Sets up the reply variables and parameters afresh, so a test may call it repeatedly; status()
  // and the reply members then describe the latest call.
  void call(const std::string &procedure, const std::string &filename, GimpRunMode mode = GIMP_RUN_NONINTERACTIVE,
            const std::string &raw_filename = "raw-name-not-used.abr") {
    // Kept in members because the parameter array holds plain pointers into these strings, which
    // thus stay valid after call() returns.
    filename_ = filename;
    raw_ = raw_filename;
    memory_host::LoadParams p(mode, filename_.c_str(), raw_.c_str());
    // Values that no proper reply has, so a run() that leaves either one unset is noticed.
    nreturn_vals = -1;
    return_vals = nullptr;
    run(procedure.c_str(), 3, p.params, &nreturn_vals, &return_vals);
    ASSERT_NE(return_vals, nullptr);
  }

  // The first value of a reply is the status, whatever the outcome. Needs a preceding call(), as
  // the pointer is null until then.
  GimpPDBStatusType status() const {
    EXPECT_EQ(return_vals[0].type, GIMP_PDB_STATUS);
    return return_vals[0].data.d_status;
  }

  // A version 1 file with one sampled brush of 3 x 2 pixels, which loads without any report.
  std::string good_file(const std::string &name = "Leaves.abr") {
    return write(v12_file(1, 1, {v12_sampled(1, brush(3, 2, {1, 2, 3, 4, 5, 6}))}), name);
  }

  // The probe's failure: one value, the execution error, its message, no
  // progress and no image.
  void expect_open_error(const std::string &file, int error) {
    // The reason is the system's text for `error`, so callers pass the errno that the open should
    // fail with.
    EXPECT_EQ(nreturn_vals, 1);
    EXPECT_EQ(status(), GIMP_PDB_EXECUTION_ERROR);
    EXPECT_EQ(reports,
              (std::vector<Report>{message("Could not open '" + file + "' for reading: " + g_strerror(error))}));
    EXPECT_TRUE(host().progress.empty());
    EXPECT_TRUE(host().images.empty());
  }

  std::string filename_, raw_;
  gint nreturn_vals = -1;
  GimpParam *return_vals = nullptr;
};

TEST_F(RunTest, OtherProcedureNamesAreACallingErrorAndTouchNothing) {
  // The file would load, so the refusal can come only from the procedure's name.
  std::string file = good_file();
  // Near misses in both directions, one letter more and one letter less, and another case: the
  // name has to match whole and exactly.
  for (const char *name : {"file_abr_save", "file_abr_load2", "file_abr_loa", "FILE_ABR_LOAD", ""}) {
    SCOPED_TRACE(name);
    start_over();
    call(name, file);
    EXPECT_EQ(nreturn_vals, 1);
    EXPECT_EQ(status(), GIMP_PDB_CALLING_ERROR);
    // The name is checked before any host function is called, so not even a progress bar appears.
    EXPECT_TRUE(host().calls.empty());
    EXPECT_TRUE(host().images.empty());
    EXPECT_TRUE(reports.empty());
  }
}

TEST_F(RunTest, FileThatCannotBeOpenedIsAnExecutionErrorWithoutProgress) {
  // A regular file used as if it were a folder, so that the path below it fails with ENOTDIR and
  // not ENOENT.
  std::string regular = good_file("regular.abr");
  const std::pair<std::string, int> cases[] = {
      {dir.file("missing.abr"), ENOENT},
      {regular + "/inside.abr", ENOTDIR},
  };
  for (const auto &[file, error] : cases) {
    SCOPED_TRACE(file);
    start_over();
    call("file_abr_load", file);
    expect_open_error(file, error);
  }
}

TEST_F(RunTest, UnreadableFileIsAnExecutionErrorWithoutProgress) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  std::string file = good_file();
  // The file exists but has no read permission, so the message must give the reason "permission
  // denied" and not "not found".
  ASSERT_EQ(chmod(file.c_str(), 0), 0);
  call("file_abr_load", file);
  expect_open_error(file, EACCES);
}

TEST_F(RunTest, FileThatIsNoBrushFileGivesTheLoadersMessage) {
  struct Case {
    const char *what;
    abr_builder::Bytes bytes;
    // The file's path is known only after it is written inside the loop, hence the placeholder.
    std::string expected;  // with the path in place of %s
  };
  // The empty file is reported as version 0: there are no header bytes to read, and the fields
  // stay zero.
  std::vector<Case> cases = {
      {"version 3", v12_file(3, 1, {}), "ERROR: unable to decode abr format version 3 (subver 0)\n"},
      {"empty file", {}, "ERROR: unable to decode abr format version 0 (subver 0)\n"},
      {"no brushes", v12_file(1, 0, {}), "ERROR: no sample brush fond in %s\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    start_over();
    std::string file = write(c.bytes);
    call("file_abr_load", file);

    std::string expected = c.expected;
    // The first two messages have no placeholder and are compared as they stand.
    if (auto at = expected.find("%s"); at != std::string::npos) expected.replace(at, 2, file);
    EXPECT_EQ(nreturn_vals, 1);
    EXPECT_EQ(status(), GIMP_PDB_EXECUTION_ERROR);
    EXPECT_EQ(reports, (std::vector<Report>{message(expected)}));
    // The file could be opened, so the progress has started, unlike in the open errors; the load
    // then fails before any further progress step.
    ASSERT_EQ(host().progress.size(), 1u);
    EXPECT_EQ(host().progress[0].kind, memory_host::ProgressEvent::Kind::init);
    EXPECT_EQ(host().progress[0].text, "Opening '" + file + "'...");
  }
}

TEST_F(RunTest, DirectoryReadsAsAnEmptyFile) {
  // A directory can be opened for reading, but reading from it fails, so the header stays zero as
  // with an empty file and the same version 0 message results.
  call("file_abr_load", dir.path());
  EXPECT_EQ(nreturn_vals, 1);
  EXPECT_EQ(status(), GIMP_PDB_EXECUTION_ERROR);
  EXPECT_EQ(reports, (std::vector<Report>{message("ERROR: unable to decode abr format version 0 (subver 0)\n")}));
}

TEST_F(RunTest, SuccessRepliesWithTheImageNamedAfterTheFileParameter) {
  std::string file = good_file();
  // The raw name differs from the file name and belongs to no file, so the load succeeds only if
  // run() takes the second parameter.
  call("file_abr_load", file, GIMP_RUN_INTERACTIVE, dir.file("raw.abr"));

  // Status and image. Asserted before the second value is used.
  ASSERT_EQ(nreturn_vals, 2);
  EXPECT_EQ(status(), GIMP_PDB_SUCCESS);
  EXPECT_EQ(return_vals[1].type, GIMP_PDB_IMAGE);
  const memory_host::Image *image = memory_host::find_image(return_vals[1].data.d_image);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->filename, file);
  EXPECT_EQ(layer_names(image->id), (std::vector<std::string>{"Leaves 000"}));
  EXPECT_TRUE(reports.empty());

  ASSERT_FALSE(host().progress.empty());
  EXPECT_EQ(host().progress[0].kind, memory_host::ProgressEvent::Kind::init);
  EXPECT_EQ(host().progress[0].text, "Opening '" + file + "'...");
  // Progress starts before anything else is asked of the host.
  EXPECT_EQ(host().calls[0], "gimp_progress_init");
}

TEST_F(RunTest, RunModesBehaveAlike) {
  std::string file = good_file();
  std::vector<std::string> first_calls;
  for (GimpRunMode mode : {GIMP_RUN_INTERACTIVE, GIMP_RUN_NONINTERACTIVE, GIMP_RUN_WITH_LAST_VALS}) {
    SCOPED_TRACE(mode);
    start_over();
    call("file_abr_load", file, mode);
    ASSERT_EQ(nreturn_vals, 2);
    EXPECT_EQ(status(), GIMP_PDB_SUCCESS);
    EXPECT_EQ(layers(return_vals[1].data.d_image).size(), 1u);
    // The first mode's list of host calls becomes the reference, and the other two modes have to
    // repeat it exactly.
    if (first_calls.empty())
      first_calls = host().calls;
    else
      EXPECT_EQ(host().calls, first_calls);
  }
}

TEST_F(RunTest, MessagesAndProgressShowTheDisplayName) {
  // The byte 0xFF cannot occur in valid UTF-8, so the name has to be converted before it is shown.
  const std::string name =
      "Bl\xff"
      "tter.abr";
  std::string missing = dir.file("missing " + name);
  const std::string missing_display = gimp_filename_to_utf8(missing.c_str());
  // Makes sure that the conversion changes the name; otherwise the expectations below could not
  // tell the raw name from the displayed one.
  ASSERT_NE(missing_display, missing);
  call("file_abr_load", missing);
  EXPECT_EQ(
      reports,
      (std::vector<Report>{message("Could not open '" + missing_display + "' for reading: " + g_strerror(ENOENT))}));

  std::string file = good_file(name);
  call("file_abr_load", file);
  ASSERT_EQ(nreturn_vals, 2);
  // The image keeps the raw bytes, which are what finds the file on disk; the converted form is
  // for messages and progress.
  EXPECT_EQ(memory_host::find_image(return_vals[1].data.d_image)->filename, file);
  EXPECT_EQ(host().progress[0].text, "Opening '" + std::string(gimp_filename_to_utf8(file.c_str())) + "'...");
}

TEST_F(RunTest, FailureAfterSuccessRepliesWithOneValue) {
  call("file_abr_load", good_file());
  ASSERT_EQ(nreturn_vals, 2);
  // Remembered to compare addresses after the second call.
  const GimpParam *first = return_vals;
  call("file_abr_load", dir.file("missing.abr"));
  EXPECT_EQ(return_vals, first);  // one reply array for the whole process
  // The count has to drop back from 2 to 1. With the array reused, nreturn_vals and not the
  // array's contents says how many values belong to this reply.
  EXPECT_EQ(nreturn_vals, 1);
  EXPECT_EQ(status(), GIMP_PDB_EXECUTION_ERROR);
}

}  // namespace
