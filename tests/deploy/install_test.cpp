// install_test.cpp: `cmake --install` into a temporary prefix gives a tree whose server, run
// with no argument but --listen, serves the sample site and the conversion service.
#include <gtest/gtest.h>

#include "tests/deploy/deploy_fixture.h"
#include "tests/httpd/httpd_fixture.h"
#include "tests/service/child_process.h"

namespace quorvel::deploy::testing {
namespace {

namespace fs = std::filesystem;

// Installs the build tree into a temporary prefix, compares the complete list of files, then moves
// the tree and runs its server and client from the new place. The steps build on each other: the
// list is taken before the move, and the conversions run only on the moved tree. The second test
// is the counterpart, starting the build tree's own server with the same arguments and expecting
// it to refuse.
TEST(Install, TheInstalledTreeRunsFromItsPrefix) {
  const httpd::testing::TempSite folder;
  // The space in the name shows up any install step that splits or fails to quote a path.
  const fs::path prefix = folder.base() / "prefix with space";
  // `cmake --install` copies what is already built and builds nothing itself, so the build
  // directory must be up to date before this test runs.
  const auto install = service::testing::RunProgram(
      QUORVEL_CMAKE, {"--install", QUORVEL_BUILD_DIR, "--prefix", prefix.string()}, {}, std::chrono::seconds(60));
  // Stops the test here on failure, since the checks below would only report the same missing
  // files again.
  ASSERT_EQ(install.exit_code, 0) << install.out << install.err;
  // The order must be the one std::sort gives in FilesBelow, by byte value: capitals before small
  // letters, so QuorvelClient precedes quorvel-httpd, and '-' before '/', so /lib/quorvel-client/
  // precedes /lib/quorvel/. In the same way '.' comes before '_', which puts web_request_handler.h
  // ahead of web_request_handler_base.h. The targets file whose name comes from a macro is joined
  // to its folder as adjacent string literals, and that name has to sort before
  // QuorvelTargets.cmake.
  const std::vector<std::string> expected = {
      "/bin/QuorvelClient",
      "/bin/quorvel-httpd",
      "/etc/default/quorvel-httpd",
      "/etc/logrotate.d/quorvel-httpd",
      "/include/quorvel/platform/com/bstr.h",
      "/include/quorvel/platform/com/com.h",
      "/include/quorvel/platform/com/com_object.h",
      "/include/quorvel/platform/com/com_ptr.h",
      "/include/quorvel/platform/com/com_runtime.h",
      "/include/quorvel/platform/com/guid.h",
      "/include/quorvel/platform/com/memory_stream.h",
      "/include/quorvel/platform/com/service_provider.h",
      "/include/quorvel/platform/com/stream.h",
      "/include/quorvel/platform/com/unknown.h",
      "/include/quorvel/platform/com/variant.h",
      "/include/quorvel/platform/isapi/httpext.h",
      "/include/quorvel/platform/sax/sax.h",
      "/include/quorvel/platform/win32/clock.h",
      "/include/quorvel/platform/win32/code_page.h",
      "/include/quorvel/platform/win32/completion_port.h",
      "/include/quorvel/platform/win32/event.h",
      "/include/quorvel/platform/win32/event_log.h",
      "/include/quorvel/platform/win32/file.h",
      "/include/quorvel/platform/win32/heap.h",
      "/include/quorvel/platform/win32/kernel_object.h",
      "/include/quorvel/platform/win32/last_error.h",
      "/include/quorvel/platform/win32/module.h",
      "/include/quorvel/platform/win32/mutex.h",
      "/include/quorvel/platform/win32/security.h",
      "/include/quorvel/platform/win32/shell_path.h",
      "/include/quorvel/platform/win32/string_resource.h",
      "/include/quorvel/platform/win32/sync.h",
      "/include/quorvel/platform/win32/system_info.h",
      "/include/quorvel/platform/win32/thread.h",
      "/include/quorvel/platform/win32/thread_locale.h",
      "/include/quorvel/platform/win32/tls.h",
      "/include/quorvel/platform/win32/types.h",
      "/include/quorvel/platform/win32/wait.h",
      "/include/quorvel/platform/win32/waitable_timer.h",
      "/include/quorvel/platform/win32/win32.h",
      "/include/quorvel/sdk/soap_service/soap_call_reader.h",
      "/include/quorvel/sdk/soap_service/soap_dispatch.h",
      "/include/quorvel/sdk/soap_service/soap_envelope.h",
      "/include/quorvel/sdk/soap_service/soap_operation.h",
      "/include/quorvel/sdk/soap_service/soap_service_handler.h",
      "/include/quorvel/sdk/soap_service/wsdl_document.h",
      "/include/quorvel/sdk/stencil/form_fields.h",
      "/include/quorvel/sdk/stencil/replacement_methods.h",
      "/include/quorvel/sdk/stencil/stencil.h",
      "/include/quorvel/sdk/stencil/stencil_handler.h",
      "/include/quorvel/sdk/stencil/stencil_output.h",
      "/include/quorvel/sdk/stencil/stencil_parser.h",
      "/include/quorvel/shared/dll_cache.h",
      "/include/quorvel/shared/host_request.h",
      "/include/quorvel/shared/host_services.h",
      "/include/quorvel/shared/hresult_exception.h",
      "/include/quorvel/shared/http_server_context.h",
      "/include/quorvel/shared/isapi_extension.h",
      "/include/quorvel/shared/mem_mgr.h",
      "/include/quorvel/shared/packed_status.h",
      "/include/quorvel/shared/page_cache_control.h",
      "/include/quorvel/shared/stencil_cache.h",
      "/include/quorvel/shared/stencil_record.h",
      "/include/quorvel/shared/thread_pool_config.h",
      "/include/quorvel/shared/web_request_handler.h",
      "/include/quorvel/shared/web_request_handler_base.h",
      "/include/quorvel/soap/number_text.h",
      "/include/quorvel/soap/soap_value_text.h",
      "/lib/cmake/Quorvel/QuorvelConfig.cmake",
      "/lib/cmake/Quorvel/QuorvelConfigVersion.cmake",
      "/lib/cmake/Quorvel/QuorvelHandlerLibrary.cmake",
      "/lib/cmake/Quorvel/" QUORVEL_TARGETS_CONFIG_FILE,
      "/lib/cmake/Quorvel/QuorvelTargets.cmake",
      "/lib/quorvel-client/libquorvel_platform.so",
      "/lib/quorvel/QuorvelIsapi.so",
      "/lib/quorvel/libquorvel_platform.so",
      "/lib/quorvel/libquorvel_soap_service.a",
      "/lib/quorvel/libquorvel_soap_values.a",
      "/lib/quorvel/libquorvel_stencil.a",
      "/lib/systemd/system/quorvel-httpd.service",
      "/share/applications/QuorvelClient.desktop",
      "/share/doc/quorvel/README.md",
      "/share/doc/quorvel/nginx/quorvel.conf",
      "/share/doc/quorvel/operators.md",
      "/share/icons/hicolor/128x128/apps/quorvel-client.png",
      "/share/quorvel/site/bin/Quorvel.dll",
      "/share/quorvel/site/convert.css",
      "/share/quorvel/site/convert.srf",
      "/share/quorvel/site/index.html",
  };
  // The whole list is compared, so a file too many fails as surely as a missing one, and each
  // newly installed header needs its row above. Folders are not listed, so an empty one goes
  // unnoticed.
  EXPECT_EQ(FilesBelow(prefix), expected);
  // Moved after installing, the tree still finds its own libraries, site and extension.
  const fs::path moved = folder.base() / "moved";
  // Both names lie in the same temporary folder, so a plain rename is enough. The old prefix is
  // gone afterwards, and a path into it that was fixed at install time would now lead nowhere.
  fs::rename(prefix, moved);
  // The page served is compared with the index.html of the source tree, not with the installed
  // copy, so this also shows that installing left it unchanged.
  ExpectServesSiteAndConversions(moved / "bin/quorvel-httpd", moved / "bin/QuorvelClient",
                                 fs::path(QUORVEL_SOURCE_DIR) / "site");
}

TEST(Install, TheBuildTreesServerStillNeedsItsRootAndExtension) {
  // RunProgram is used here and not ListeningProcess because the server is expected to end by
  // itself, with an exit code and a message to check.
  const auto run = service::testing::RunProgram(QUORVEL_HTTPD_BINARY, {"--listen", "127.0.0.1:0"});
  EXPECT_EQ(run.exit_code, 2);
  // The exit code alone could stand for another failure; the message ties it to the missing root.
  EXPECT_NE(run.err.find("--root is required"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace quorvel::deploy::testing
