// The completion report's record: what was done and the last failure of the run.
#pragma once

#include <string>

class CInstaller;

class CInstallComplete {
public:
    // Posts the report to the maker's service; true when the request was sent.
    bool Report(CInstaller& engine, bool success);

    void SetLogPath(std::string path) { logPath_ = std::move(path); }
    // "install", "reinstall" or "remove".
    void SetAction(std::string word) { actionWord_ = std::move(word); }
    // Code 0 clears the failure; any other code keeps the text (also an empty one) and the
    // code, codes above 16 as 1.
    void SetFailure(std::string text, int code);

    const std::string& LogPath() const { return logPath_; }
    const std::string& Action() const { return actionWord_; }
    const std::string& LastError() const { return lastError_; }
    int FailureCode() const { return failureCode_; }

private:
    std::string logPath_;
    std::string actionWord_;
    std::string lastError_;
    int failureCode_ = 0;
};
