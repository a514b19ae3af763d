// A result's picture and text report. The pictures are drawn by the server's host, which makes
// the desktop's own view of the document; this file holds the members' checks, batch mode and
// error path around it.
#include "automation/result_pictures.h"

#include "automation/object_support.h"
#include "core/log.h"
#include "platform/files.h"
#include "runs/policy_tree.h"

namespace jov::automation {

namespace {

constexpr char kBadPictureExtension[] = "Save location must have a .png, .svg or .bmp extension";
// The largest picture side drawn: a picture is drawn whole in memory (four bytes a pixel), so
// 8,192 pixels a side is 256 MB at most. A larger display size is refused with its reason
// instead of a drawing that cannot be made and a file that is never written.
constexpr int kMaxPictureSide = 8192;
constexpr char kPolicyDataGone[] =
    "The policy data of this tree is no longer available. Run the model with Policy Tree on to show it again.";

}  // namespace

bool picture_format_of(const std::string& path, PictureFormat& format) {
    if (path.size() < 4) return false;
    const std::string tail = path.substr(path.size() - 4);
    if (tail == ".png") format = PictureFormat::kPng;
    else if (tail == ".svg") format = PictureFormat::kSvg;
    else if (tail == ".bmp") format = PictureFormat::kBmp;
    else return false;
    return true;
}

void save_result_picture(CJovSubDoc& doc, int width, int height, const std::string& path) {
    PictureFormat format = PictureFormat::kPng;
    if (!picture_format_of(path, format)) fail(kBadPictureExtension);
    if (width > kMaxPictureSide || height > kMaxPictureSide)
        fail("The display size " + std::to_string(width) + " x " + std::to_string(height) +
             " is too large for a picture: at most " + std::to_string(kMaxPictureSide) + " pixels a side.");
    AutomationHost* host = server_state().host;
    bool failed = false;
    std::string failure;
    {
        BatchGuard batch;
        try {
            // A document without a picture (a grid, a policy summary) writes nothing.
            const int error = host != nullptr ? host->SavePicture(doc, width, height, format, path)
                                              : AutomationHost::kNoPicture;
            if (error > 0) {
                failed = true;
                failure = write_error_text(path, error);
            }
        } catch (const std::exception& e) {
            failed = true;
            failure = e.what();
        }
    }
    // The log line, and the client learns that no file was made and why.
    if (failed) {
        session_log_line(nullptr, "Caught exception in CJovResult::SavePicture", nullptr);
        fail(failure.empty() ? "Could not write " + path : failure);
    }
}

void copy_result_picture(CJovSubDoc& doc, int width, int height) {
    AutomationHost* host = server_state().host;
    BatchGuard batch;
    try {
        if (host != nullptr) host->CopyPicture(doc, width, height);
    } catch (const JovError&) {
        session_log_line(nullptr, "Caught exception in CJovResult::CopyPicture", nullptr);
    }
}

void export_policy_tree(CPolicyTreeDoc& tree, const std::string& path) {
    // A tree whose model was run or compiled again since has nothing left to write.
    if (!tree.CheckStillValid()) fail(kPolicyDataGone);
    if (write_file_atomic(path, policy_tree_outline(tree.tree)) != 0) fail("Could not write " + path);
}

}  // namespace jov::automation
