// The pixel stage of a conversion over bands of rows: the same pixels convertPixels gives for the
// whole image, computed band by band in contexts made once for the band height.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "platform/graphics/image.hpp"
#include "platform/imageio/row_stream.hpp"

namespace tavrin::quickaction {

class TavrinQuickActionEngine;

class PixelStage {
 public:
  // The stage of the engine's kind for images of `source` in bands of at most `bandRows` rows;
  // nothing when its contexts cannot be made. Throws TavrinQuickActionError (with no file name)
  // where convertPixels would refuse the kind's target.
  static std::optional<PixelStage> make(const TavrinQuickActionEngine& engine, const imageio::RowFormat& source,
                                        bool keepAlpha, std::size_t bandRows);
  ~PixelStage();
  PixelStage(PixelStage&&) noexcept;
  PixelStage& operator=(PixelStage&&) noexcept;

  // From now on this stage reuses the colour transforms `other` makes, and the other way round;
  // both must then convert on one thread.
  void shareTransformsWith(PixelStage& other);

  // The layout of the converted rows.
  const imageio::RowFormat& format() const;
  // The next band converted: the given rows themselves when the kind leaves them as they are,
  // else rows in the stage's own buffers, valid until the next call. Nothing when a draw fails.
  std::optional<graphics::Image> convert(const graphics::Image& rows);

 private:
  struct Work;
  explicit PixelStage(std::unique_ptr<Work> work);
  std::unique_ptr<Work> work_;
};

}  // namespace tavrin::quickaction
