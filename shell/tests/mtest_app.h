#pragma once
// A small app on the mock backend for the shell's own tests: one window
// "main" showing a compiled-in page, and a permission list like the
// program's (one local grant for window "main" with every core facility's
// default set, nothing of the dialog or the opener).

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "shell/app.h"
#include "shell/dialog.h"
#include "shell/mock.h"
#include "shell/opener.h"
#include "shell/temp_home.h"
#include "shell/testing.h"

namespace shell::mtest {

using shell::testing::TempHome;

inline acl::Tables program_like_permissions() {
    acl::Tables tables;
    tables.manifests = core_manifests();
    tables.manifests.push_back(dialog::manifest());
    tables.manifests.push_back(opener::manifest());
    acl::Capability capability;
    capability.identifier = "main-window";
    capability.grant.context = acl::ExecutionContext::local;
    capability.grant.windows = {"main"};
    for (const auto& m : core_manifests()) capability.permissions.push_back(m.facility + ":default");
    tables.capabilities = {capability};
    tables.resolved = acl::resolve(tables.manifests, tables.capabilities);
    return tables;
}

inline Context test_context() {
    Context context;
    context.config.product_name = "Testapp";
    context.config.version = "1.2.3";
    context.config.identifier = "org.example.testapp";
    context.config.csp = "default-src 'self'; script-src 'self'";
    context.permissions = program_like_permissions();
    context.global_scripts = {core_page_script(), dialog::page_script(), opener::page_script()};
    return context;
}

// A builder with both facilities and a setup that opens window "main".
inline AppBuilder test_builder() {
    AppBuilder builder;
    builder.facility(dialog::facility()).facility(opener::facility()).setup([](App& app) -> Result<void> {
        auto made = WindowBuilder(app.handle(), "main", AppPage{"index.html"}).title("Testapp").build();
        if (!made) return err(made.error());
        return {};
    });
    return builder;
}

inline App build(AppBuilder& builder, Context context = test_context()) {
    auto app = builder.build(std::move(context));
    if (!app) throw std::runtime_error("build failed: " + app.error());
    return std::move(app).value();
}

inline void ignore_events(const AppHandle&, const RunEvent&) {}

// Builds the app and runs it until `driver` returns; run events are ignored.
inline int drive(AppBuilder& builder, const std::function<void(const AppHandle&)>& driver) {
    App app = build(builder);
    return testing::run_driven(app, ignore_events, driver);
}

}  // namespace shell::mtest
