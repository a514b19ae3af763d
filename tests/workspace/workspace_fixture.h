// A fresh open workspace with no user profile, and the texts of every box shown meanwhile.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/errors.h"
#include "tests/support/test_host.h"
#include "workspace/workspace.h"
#include "workspace/workspace_file.h"
#include "tests/support/workspace_holder.h"

namespace jov {

class WorkspaceFixture : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* p = std::getenv("JOV_PROFILE")) saved_profile_ = p, had_profile_ = true;
        setenv("JOV_PROFILE", "/nonexistent/jov-workspace-test.ini", 1);
        host_.box = [this](const std::string& text, unsigned style) {
            boxes.push_back(text);
            return (style & MB_TYPEMASK) == MB_YESNOCANCEL || (style & MB_TYPEMASK) == MB_YESNO
                       ? answer
                       : IDOK;
        };
        workspace = &open_new_workspace();
    }
    void TearDown() override {
        close_workspace();
        if (had_profile_)
            setenv("JOV_PROFILE", saved_profile_.c_str(), 1);
        else
            unsetenv("JOV_PROFILE");
    }

    // Bytes of the open workspace in its file version in use.
    std::vector<std::uint8_t> Save() { return store_workspace(*workspace); }
    // A new open workspace read from the bytes.
    CJovDoc& Load(const std::vector<std::uint8_t>& bytes) {
        workspace = &open_new_workspace();
        load_workspace(*workspace, bytes);
        return *workspace;
    }
    int CountBoxes(const std::string& text) const {
        int n = 0;
        for (const std::string& b : boxes) n += b == text;
        return n;
    }

    CJovDoc* workspace = nullptr;
    std::vector<std::string> boxes;
    int answer = IDYES;

private:
    fixture::TestHost host_;
    std::string saved_profile_;
    bool had_profile_ = false;
};

}  // namespace jov
