// A result's picture and text report: SavePicture and CopyPicture hand the document to the
// server's views (AutomationHost), Export of a policy tree writes its outline.
#pragma once

#include <string>

#include "automation/objects.h"

namespace jov {
class CJovSubDoc;
class CPolicyTreeDoc;
}  // namespace jov

namespace jov::automation {

// The picture format a path asks for by its extension, compared exactly in lower case:
// ".png", ".svg" or ".bmp". False for any other path, and for one shorter than four characters.
bool picture_format_of(const std::string& path, PictureFormat& format);

// SavePicture and CopyPicture of a result whose display size is `width` x `height` (0: the
// view's own size), after the document check.
void save_result_picture(CJovSubDoc& doc, int width, int height, const std::string& path);
void copy_result_picture(CJovSubDoc& doc, int width, int height);

// Export of a policy tree: the outline its text view shows, into `path`.
void export_policy_tree(CPolicyTreeDoc& tree, const std::string& path);

}  // namespace jov::automation
