// corvane-cli retrieve FILE.wsu -o OUT.wsu: fetches the document's backup from the server.
#include <iostream>
#include <memory>

#include "cli/command_registry.h"
#include "cli/upload_output.h"
#include "core/errors.h"
#include "upload/site_update.h"
#include "wsu/wsu_file.h"

namespace corvane::cli {

namespace {

// Downloads the backup that a WSU document names on its server and stores it as a local file. The
// session opened from the document supplies both the connection and the backup's name. The bytes
// are received into memory, parsed into a second document as a check, given the account passwords
// where they lack them, and only then saved. A failure at an earlier step returns before the
// output path is used.
struct RetrieveOptions {
  std::string file;
  std::string output;
  double idleTimeout = 60;
  std::string trustFingerprint;
  double maxSize = 256;  // MiB
};

int Retrieve(const RetrieveOptions& options) {
  FtpSession session;
  auto& [ui, doc, commands, status, update] = session;
  if (const std::string error = session.TrustFingerprint(options.trustFingerprint); !error.empty())
    return Fail(error);
  if (const std::string error = session.Open(options.file, options.idleTimeout); !error.empty())
    return Fail(error);
  const Bytes backupName = doc.Text(Field::BackupName);
  if (backupName.empty())
    return Fail(options.file + ": the document names no backup on the server (BackupName)");

  // The negated comparison also refuses NaN, which a plain "<= 0" would let through. The upper
  // bound of 1048576 MiB (2^40 bytes) keeps the conversion below well inside 64 bits; the default
  // of 256 becomes 268435456 bytes.
  if (!(options.maxSize > 0) || options.maxSize > 1024 * 1024)
    return Fail("--max-size: expected MiB, more than 0");
  update.maxDownload = static_cast<std::int64_t>(options.maxSize * 1024 * 1024);

  PrintProgress(status);
  update.PrepareFTP();
  Bytes data;
  try {
    status.DownloadFile(backupName, data);
  } catch (const CorvaneError& e) {
    const std::string hint = ui.TrustHint();
    return Fail("backup " + backupName + ": " + e.FullText() + (hint.empty() ? "" : "\n" + hint));
  }

  // A download that ends without an exception can still leave nothing in data, so emptiness is
  // tested on its own before parsing.
  if (data.empty())
    return Fail("backup " + backupName + ": not on the server, or empty (nothing was received)");
  // Only a whole WSU file replaces the output.
  CommandLineUi checkUi;
  // The check has its own document and its own messages: parse errors are read from checkUi, and
  // doc keeps the passwords needed below.
  SiteDocument check(checkUi);
  check.ClearAll(Sender::OpenCommand);
  try {
    if (!ParseFile(check, data)) return Fail(backupName + ": " + checkUi.errors);
    // The uploaded backup carries no passwords: it takes those that just fetched it.
    const Bytes& password = doc.Text(Field::PassWord);
    const Bytes& proxyPassword = doc.Text(Field::ProxyPass);
    // One missing password that doc can supply is enough to rebuild the file. When neither
    // applies, data stays byte for byte as received.
    if ((check.Text(Field::PassWord).empty() && !password.empty()) ||
        (check.Text(Field::ProxyPass).empty() && !proxyPassword.empty())) {
      FillAccountPasswords(check, password, proxyPassword);
      data = MakeFile(check);
    }
  } catch (const CorvaneError& e) {
    return Fail("backup " + backupName + ": " + e.FullText());
  }
  try {
    FileOps files;
    SaveFileSafely(files, options.output, data, NewFileFor(check));
  } catch (const CorvaneError& e) {
    return Fail(e.FullText());
  }
  // The size is that of the data written, so after a rebuild it can differ from the number of
  // bytes downloaded.
  std::cout << "Retrieved " << backupName << " (" << data.size() << " bytes) into "
            << options.output << "\n";
  return 0;
}

const CommandRegistration kRetrieve{
    "retrieve", "Fetch the document's backup from the FTP server", [](CLI::App& sub) {
      // Shared ownership keeps the options alive after this setup function returns: the parser
      // fills them through references, and the returned callback reads them later.
      auto options = std::make_shared<RetrieveOptions>();
      sub.add_option("FILE", options->file, "The WSU document that names server and backup")
          ->required();
      sub.add_option("-o,--output", options->output, "Where the backup is written")->required();
      sub.add_option("--trust-fingerprint", options->trustFingerprint,
                     "Connect to a server whose identity does not verify (an SSH host key not "
                     "in the known-hosts files, or with \"Use SSL\" a certificate that does not "
                     "verify) when its SHA-256 fingerprint is this one (SHA256:base64, or hex)");
      sub.add_option("--idle-timeout", options->idleTimeout,
                     "Seconds the server may stay silent, or send less than 1 KiB of the "
                     "backup, before the download ends (default 60)");
      sub.add_option("--max-size", options->maxSize,
                     "The largest backup taken, in MiB (default 256): a larger one is refused "
                     "before and during the download");
      return [options]() -> int { return Retrieve(*options); };
    }};

}  // namespace

}  // namespace corvane::cli
