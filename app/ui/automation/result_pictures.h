// The automation server's pictures of result documents, drawn by the desktop's own views: a
// chart by the view its chart template makes (the chart canvas's picture and SVG), a policy
// tree by its drawn canvas. The server shows no document windows, so each picture gets its
// view made for it, unshown, sized to the result's display size, and let go afterwards.
#pragma once

#include <QByteArray>
#include <QSize>
#include <memory>
#include <string>

#include "automation/objects.h"

namespace jov {

class CJovSubDoc;

// The size of a chart's picture while the result's display size is not set (0).
inline constexpr int kDefaultPictureWidth = 640;
inline constexpr int kDefaultPictureHeight = 480;

class ResultPictures {
public:
    ResultPictures();
    ~ResultPictures();
    ResultPictures(const ResultPictures&) = delete;
    ResultPictures& operator=(const ResultPictures&) = delete;

    // The picture's bytes in `format`, a chart drawn `width` x `height` (0: the default size),
    // a policy tree whole; empty when the document has no picture.
    QByteArray Picture(CJovSubDoc& doc, int width, int height, automation::PictureFormat format);
    // Writes the picture into the file (beside it first, then renamed over it): 0 when written,
    // AutomationHost::kNoPicture when the document has no picture, else the write's error number.
    int Save(CJovSubDoc& doc, int width, int height, automation::PictureFormat format, const std::string& path);
    // Puts the picture on the clipboard as image/png, image/svg+xml and an image; false when
    // the document has no picture.
    bool Copy(CJovSubDoc& doc, int width, int height);

private:
    class Views;
    std::unique_ptr<Views> views_;
};

}  // namespace jov
