// An engine, a recording front end and an action set over a system root of the test's own.
#pragma once

#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "actions/action_factory.h"
#include "actions/action_set.h"
#include "engine/installer.h"
#include "platform/base/paths.h"
#include "tests/support/recording_ui.h"
#include "tests/support/snapshot.h"
#include "tests/support/temp_sysroot.h"
#include "xml/kel_xml_message.h"

namespace testing_support {

class ActionTest : public ::testing::Test {
protected:
    ActionTest() {
        root.UseClosedServer();
        std::filesystem::create_directories(root.DriveC() + "/Setup");
        engine = std::make_unique<CInstaller>(
            // The log lies outside drive C, so snapshots of the root do not see it grow.
            ProcessIdentity{"Setup.exe /silent /log:" + root.Dir() + "/install-log.txt",
                            "C:\\Setup\\Setup.exe"});
        engine->SetUi(&ui);
    }
    ~ActionTest() override {
        set.Clear();
        engine->SetUi(nullptr);
    }

    bool Load(const std::string& actions) {
        return LoadActionList(set, KelXmlMessage("<Install>" + actions + "</Install>"), *engine);
    }

    // The set's actions in the order the engine runs them: the early ones, then the rest.
    std::vector<CsdAction*> RunOrder() {
        std::vector<CsdAction*> order;
        for (auto* list : {&set.earlyActions, &set.actions}) {
            for (auto& action : *list) {
                order.push_back(action.get());
            }
        }
        return order;
    }

    // Runs the set through the engine's own run loop: when an action fails, it and every one
    // before it are undone, last first.
    bool Run() { return engine->Runner().RunList(RunOrder()); }

    // What the front end was shown or asked, without the run loop's progress lines.
    std::vector<std::string> Questions() const {
        std::vector<std::string> asked;
        for (const auto& event : ui.events) {
            if (event.rfind("progress:", 0) != 0) {
                asked.push_back(event);
            }
        }
        return asked;
    }

    void RollbackAll() {
        const std::vector<CsdAction*> order = RunOrder();
        for (std::size_t j = order.size(); j-- > 0;) {
            order[j]->Rollback(*engine);
        }
    }

    // Clearing the set destroys the actions, which commits them.
    void Commit() { set.Clear(); }

    std::string Host(const std::string& windowsPath) { return platform::ToHostPath(windowsPath); }
    void Write(const std::string& windowsPath, const std::string& bytes) {
        std::ofstream(Host(windowsPath), std::ios::binary) << bytes;
    }
    std::string Read(const std::string& windowsPath) { return ReadFile(Host(windowsPath)); }
    bool Exists(const std::string& windowsPath) {
        return std::filesystem::exists(Host(windowsPath));
    }
    bool Logged(const std::string& text) {
        for (const auto& line : engine->RecentLines()) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    Snapshot Shot() { return Snapshot::Take(root); }

    TempSysroot root;
    RecordingUi ui;
    std::unique_ptr<CInstaller> engine;
    ActionSet set;
};

}  // namespace testing_support
