#pragma once

// A picture's library thumbnail: the job that renders it from the stored
// stack and the viewer that writes it again when a picture is closed both
// crop and scale through here, so both give the same pixels.

#include <QImage>
#include <QRect>

// Thumbnails are this many pixels wide; their height follows the picture.
inline constexpr int kThumbnailWidth = 300;

// The overscan of a picture with perspective views when neither the picture
// nor its view parameters give one.
inline constexpr float kDefaultParallaxOverscan = 1.05f;

// The overscan a picture's thumbnail is cropped by: with perspective views
// `parallaxOverscan` (the view parameters' or the default), else the camera's
// when above 1, else 1 (no crop).
float ThumbnailOverscan(bool parallaxEnabled, float parallaxOverscan, float cameraOverscan);

// The crop of a thumbnail taken from a `width` x `height` image with the
// given overscan: the rectangle inside the margin
// trunc(width x (overscan - 1) x 0.5), taken of the decimal the overscan
// stands for (1.05 on 1080 pixels gives 27). An overscan that is not above 1,
// not finite, or leaves no pixel gives the whole image.
QRect ThumbnailCrop(int width, int height, float overscan);

// `image` cropped by ThumbnailCrop and scaled smoothly to kThumbnailWidth.
QImage CroppedThumbnail(const QImage& image, float overscan);
