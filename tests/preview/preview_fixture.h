// A site folder with a WorkDir, an open document with a cached news page and a running
// preview server on a free port: the common ground of the preview server tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "core/program.h"
#include "document/site_document.h"
#include "http_client.h"
#include "preview/preview_server.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace corvane::test {

class PreviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetProgramDir(dir.Path().string());
    std::filesystem::create_directories(dir.Path() / "WorkDir");
    doc.SetText(Field::HTMFileName, "news.htm");
    doc.SetText(Field::FrontName, "front.htm");
    doc.SetText(Field::HtmExtensions, "html, htm, asp, sht, shtm");
    SetPage("<p>the news</p>", "p.nd1 {color: #ff0000}");
  }
  void TearDown() override { server.reset(); }

  void StartServer(PreviewServerSettings settings = {}) {
    server = std::make_unique<PreviewServer>(doc, settings);
    ASSERT_TRUE(server->Start(0));
    port = server->Port();
  }

  // The generated pages as page assembly would leave them.
  void SetPage(const std::string& page, const std::string& css) {
    std::lock_guard lock(doc.PreviewLock());
    doc.CachedNewsPage = page;
    doc.CachedStyleSheet = css;
    doc.NewsPageStale = false;
  }

  // A file below WorkDir (folders made as needed).
  void Put(const std::string& name, const std::string& content) {
    const auto path = dir.Path() / "WorkDir" / name;
    std::filesystem::create_directories(path.parent_path());
    WriteFileBytes(path.string(), content);
  }
  std::string Local(const std::string& name) const {
    return (dir.Path() / "WorkDir" / name).string();
  }

  HttpReply Get(const std::string& path) {
    auto reply = Fetch(port, path);
    EXPECT_TRUE(reply) << path;
    return reply.value_or(HttpReply{});
  }

  TempDir dir;
  ScriptedUi ui;
  SiteDocument doc{ui};
  std::unique_ptr<PreviewServer> server;
  int port = 0;
};

}  // namespace corvane::test
