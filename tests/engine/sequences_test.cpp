// Installation, re-installation and removal sequences: order, progress, cancel and rollback.
#include <gtest/gtest.h>
#include <filesystem>
#include <thread>

#include "actions/action_factory.h"
#include "platform/files/file.h"
#include "tests/actions/action_fixture.h"

namespace {

// What the probe actions did, in order, e.g. "run:a", "undo:a".
using Journal = std::vector<std::string>;

// An action that records what happens to it in its test's journal, and fails or cancels the run
// when told.
class Probe : public CsdAction {
public:
    // Keeps references to the test's journal and engine rather than copies, so every probe a test
    // builds writes to the one journal the test checks and can request a cancel from the engine
    // that runs it.
    Probe(Journal& runJournal, CInstaller& runEngine) : journal(runJournal), installer(runEngine) {}
    bool IncludeInReinstall() override { return reinstall; }
    bool Load(const KelXmlMessage& element, ActionSet& set, IActionHost&) override {
        name = element.GetValue("Name", true);
        fail = element.GetIntValue("Fail") == 1;
        cancel = element.GetIntValue("Cancel") == 1;
        // Reinstall is true when the element is absent or empty as well as when it is nonzero, so
        // only an explicit <Reinstall>0</Reinstall> keeps a probe out of a reinstall, as
        // "removeOnly" shows below.
        reinstall =
            element.GetIntValue("Reinstall") != 0 || element.GetValue("Reinstall", true).empty();
        // The literal "100%" and "%InstallDir%" let the tests check that this text is logged and
        // shown exactly as written, neither expanded nor used as a format.
        progressText = "Probe " + name + " 100% %InstallDir%";
        // Early probes go to the set's early list, which the install test below shows running
        // before every ordinary action regardless of where the probe sits in the XML.
        if (element.GetIntValue("Early") == 1) {
            set.earlyActions.emplace_back(this);
        } else {
            set.actions.emplace_back(this);
        }
        return true;
    }
    // The run is journalled before any cancel or failure, so a probe that fails or cancels still
    // appears as run and is then undone itself, e.g. "run:second" followed by "undo:second".
    bool Execute(IActionHost& engine) override {
        journal.push_back("run:" + name);
        if (cancel) {
            installer.RequestCancel();
        }
        // The failure code is reported before returning false, which is why the failing tests read
        // 9 back as the completion's failure code.
        if (fail) {
            engine.ReportFailure(9);
        }
        return !fail;
    }
    void Rollback(IActionHost&) override { journal.push_back("undo:" + name); }

protected:
    Journal& journal;
    CInstaller& installer;

private:
    std::string name;
    bool fail = false;
    bool cancel = false;
    bool reinstall = true;
};

// Builds one probe's <Action> element; extra is placed after the Name, e.g. P("b",
// "<Fail>1</Fail>") makes a probe that fails.
std::string P(const std::string& name, const std::string& extra = "") {
    return "<Action type=\"probe\"><Name>" + name + "</Name>" + extra + "</Action>";
}

class SequenceTest : public testing_support::ActionTest {
protected:
    // The minimal setup configuration supplies the product name that the final message box of the
    // install worker test quotes.
    SequenceTest() {
        Register<Probe>("probe");
        EXPECT_EQ(engine->Loader().ParseSetupConfig(KelXmlMessage(
                      "<Installer version=\"2\"><ProductName>Brenmoor EFTPOS</ProductName>"
                      "</Installer>")),
                  kConfigOk);
    }

    // Writes a terminal configuration whose "setup" application holds the given install and remove
    // lists, then loads it into the engine. An ASSERT failure here returns only from this helper.
    void LoadLists(const std::string& install, const std::string& remove) {
        const std::string path = root.Dir() + "/terminal.xml";
        std::ofstream(path) << "<ConfigFile version=\"2\"><Config app=\"setup\"><Install>" +
                                   install + "</Install><Remove>" + remove +
                                   "</Remove></Config></ConfigFile>";
        platform::File file;
        ASSERT_TRUE(file.Open(path, platform::kAccessRead, platform::Creation::kOpenExisting));
        ASSERT_TRUE(engine->LoadEftposConfig(file));
    }
    // Collects the progress texts the UI was shown, in order; rfind at position 0 is a prefix test
    // and substr(9) drops the nine characters of "progress:".
    std::vector<std::string> Progress() {
        std::vector<std::string> shown;
        for (const auto& event : ui.events) {
            if (event.rfind("progress:", 0) == 0) {
                shown.push_back(event.substr(9));
            }
        }
        return shown;
    }
    ~SequenceTest() override {
        for (const auto& type : registered) {
            UnregisterActionType(type);
        }
    }

    // Makes the test's own action type known for this test only.
    template <class Action>
    void Register(const std::string& type) {
        // The factory captures this fixture, so actions built from it write to this test's
        // journal; the destructor unregisters each type before the fixture goes away.
        RegisterActionType(type, [this] { return std::make_unique<Action>(journal, *engine); });
        registered.push_back(type);
    }

    Journal journal;
    std::vector<std::string> registered;
};

TEST_F(SequenceTest, InstallRunsEarlyActionsFirstAndClearsWarningsOnSuccess) {
    LoadLists(P("a") + P("download", "<Early>1</Early>") + P("b"), P("r"));
    engine->ReportFailure(7);  // a warning earlier in the run
    EXPECT_TRUE(engine->Runner().RunInstall());
    // Early actions come first even though "download" is second in the list.
    EXPECT_EQ(journal, (Journal{"run:download", "run:a", "run:b"}));
    EXPECT_EQ(engine->Completion().FailureCode(), 0);
    EXPECT_EQ(Progress().back(), "Installation completed.");
    EXPECT_TRUE(Logged("Probe a 100% %InstallDir%"));  // logged as text, never as a format
}

TEST_F(SequenceTest, FailedActionIsUndoneWithEveryEarlierOneLastFirst) {
    LoadLists(P("r"), P("first") + P("second", "<Fail>1</Fail>") + P("third"));
    // Drops the events from loading, so Progress sees only this run.
    ui.events.clear();
    EXPECT_FALSE(engine->Runner().RunRemove());
    // "third" never runs; the failed action is undone first, then the earlier ones in reverse
    // order.
    EXPECT_EQ(journal, (Journal{"run:first", "run:second", "undo:second", "undo:first"}));
    EXPECT_EQ(engine->Completion().FailureCode(), 9);
    const auto shown = Progress();
    ASSERT_GE(shown.size(), 5u);
    EXPECT_EQ(shown[shown.size() - 3], "Undoing action:\n\nProbe second 100% %InstallDir%");
    EXPECT_EQ(shown[shown.size() - 2], "Undoing action:\n\nProbe first 100% %InstallDir%");
    // After the undo messages, the progress text is cleared to empty.
    EXPECT_EQ(shown.back(), "");
    EXPECT_TRUE(Logged("Starting rollback..."));
}

TEST_F(SequenceTest, ReinstallInterleavesBothSetsAndKeepsOnlyReinstallActions) {
    LoadLists(P("install", "<Reinstall>1</Reinstall>") + P("installEarly", "<Early>1</Early>"),
              P("removeOnly", "<Reinstall>0</Reinstall>") + P("remove") +
                  P("removeEarly", "<Early>1</Early>"));
    EXPECT_TRUE(engine->Runner().RunReinstall());
    // Order is remove's early list, install's early list, then remove's and install's ordinary
    // lists; "removeOnly" is left out, while "installEarly", with no Reinstall element, is kept.
    EXPECT_EQ(journal,
              (Journal{"run:removeEarly", "run:installEarly", "run:remove", "run:install"}));
    EXPECT_EQ(Progress().back(), "Reinstallation completed.");
}

TEST_F(SequenceTest, CancelDuringTheLastActionRollsBackEverything) {
    LoadLists(P("a") + P("b", "<Cancel>1</Cancel>"), "");
    EXPECT_FALSE(engine->Runner().RunInstall());
    // "b" still returns success after asking for a cancel, yet it and "a" are both undone.
    EXPECT_EQ(journal, (Journal{"run:a", "run:b", "undo:b", "undo:a"}));
    EXPECT_NE(std::find(ui.events.begin(), ui.events.end(),
                        "wait:Waiting for the current operation to complete..."),
              ui.events.end());
}

TEST_F(SequenceTest, FailingInitListStopsTheRunAndUndoesOnlyItself) {
    LoadLists(P("install"), "");
    // The init list comes from the setup configuration; load one with a failing action.
    ASSERT_TRUE(LoadActionList(
        engine->Loader().InitSet(),
        KelXmlMessage("<Init>" + P("i1") + P("i2", "<Fail>1</Fail>") + "</Init>"), *engine));
    EXPECT_FALSE(engine->Runner().RunInstall());
    // The install list's own probe never runs, and the undo covers only the init actions.
    EXPECT_EQ(journal, (Journal{"run:i1", "run:i2", "undo:i2", "undo:i1"}));
}

TEST_F(SequenceTest, EmptyInstallationSucceedsAtPositionZero) {
    EXPECT_TRUE(engine->Runner().RunInstall());
    // With no lists loaded, the only progress shown is the completion text.
    EXPECT_EQ(Progress(), (std::vector<std::string>{"Installation completed."}));
}

TEST_F(SequenceTest, InstallWorkerCreatesTheFolderReportsAndShowsTheFinalMessage) {
    ui.SetInstallDir("C:\\Program Files\\Brenmoor");
    LoadLists(P("a"), "");
    engine->WorkerMain(kWorkerInstall);
    EXPECT_TRUE(std::filesystem::is_directory(root.DriveC() + "/Program Files/Brenmoor"));
    EXPECT_EQ(engine->Expand("%InstallDir%"), "C:\\Program Files\\Brenmoor");
    EXPECT_EQ(engine->Completion().Action(), "install");
    EXPECT_EQ(ui.boxes.back().text, "Brenmoor EFTPOS has been successfully installed.");
    EXPECT_EQ(ui.events.back(), "finish");
}

// An action that lets the test thread act while it runs: it says it has started, then waits for
// the test to let it finish.
class Gate : public Probe {
public:
    using Probe::Probe;
    // Probe's result is ignored and true is always returned, so the gate never fails the run by
    // itself.
    bool Execute(IActionHost& engine) override {
        Probe::Execute(engine);
        started.Set();
        release.Wait(platform::kInfinite);
        return true;
    }
    // The events are static and therefore shared by every Gate of every test; the PauseTest
    // constructor resets them before each test.
    static inline platform::Event started{true, false};
    static inline platform::Event release{true, false};
};

// An action that says when it ran.
class Marker : public Probe {
public:
    using Probe::Probe;
    // The event is set before the probe runs, so the test can see the action has started even
    // before it finishes.
    bool Execute(IActionHost& engine) override {
        ran.Set();
        return Probe::Execute(engine);
    }
    static inline platform::Event ran{true, false};
};

class PauseTest : public SequenceTest {
protected:
    // Installs exactly two actions: the gate, which holds the worker until released, and the
    // marker after it.
    PauseTest() {
        Register<Gate>("gate");
        Register<Marker>("marker");
        Gate::started.Reset();
        Gate::release.Reset();
        Marker::ran.Reset();
        LoadLists(
            "<Action type=\"gate\"><Name>gate</Name></Action>"
            "<Action type=\"marker\"><Name>marker</Name></Action>",
            "");
    }
};

TEST_F(PauseTest, PauseHoldsTheWorkerAfterTheRunningActionUntilResumed) {
    bool ok = false;
    std::thread worker([&] { ok = engine->Runner().RunInstall(); });
    ASSERT_TRUE(Gate::started.Wait(platform::kInfinite));
    engine->PauseActions();  // the dialog asks whether to cancel while the gate action runs
    Gate::release.Set();
    // Held: the next action must not start while the question is open.
    EXPECT_FALSE(Marker::ran.Wait(200));
    engine->ResumeActions();  // the user said No
    worker.join();
    EXPECT_TRUE(ok);
    EXPECT_TRUE(Marker::ran.IsSet());
}

TEST_F(PauseTest, CancelConfirmedWhilePausedRollsBackWhatRan) {
    // Starts at true so the later EXPECT_FALSE proves the worker really assigned the result.
    bool ok = true;
    std::thread worker([&] { ok = engine->Runner().RunInstall(); });
    ASSERT_TRUE(Gate::started.Wait(platform::kInfinite));
    engine->PauseActions();
    Gate::release.Set();
    engine->RequestCancel();  // the user said Yes
    engine->ResumeActions();
    worker.join();
    EXPECT_FALSE(ok);
    EXPECT_FALSE(Marker::ran.IsSet());
    // The marker never ran, so only the gate is undone.
    EXPECT_EQ(journal, (Journal{"run:gate", "undo:gate"}));
}

TEST_F(SequenceTest, LoadingTheRunningListsIsRefused) {
    // An action of the install list that tries to replace the lists it belongs to.
    class Reloader : public Probe {
    public:
        // Takes the path as a third constructor argument, which Register<> cannot pass, so the
        // type is registered by hand below and added to registered for the destructor to remove.
        Reloader(Journal& runJournal, CInstaller& runEngine, std::string file)
            : Probe(runJournal, runEngine), file_(std::move(file)) {}
        // Loads the very file the running install list came from, through the host's terminal
        // configuration; the result of Open is not checked.
        bool Execute(IActionHost& engine) override {
            platform::File config;
            config.Open(file_, platform::kAccessRead, platform::Creation::kOpenExisting);
            return engine.TerminalConfig().LoadEftposConfig(config);
        }

    private:
        std::string file_;
    };
    const std::string path = root.Dir() + "/terminal.xml";
    RegisterActionType("reloader",
                       [this, path] { return std::make_unique<Reloader>(journal, *engine, path); });
    registered.push_back("reloader");
    LoadLists("<Action type=\"reloader\"><Name>x</Name></Action>", "");
    EXPECT_FALSE(engine->Runner().RunInstall());
    EXPECT_TRUE(Logged("cannot replace the action lists while they run"));
}

}  // namespace
