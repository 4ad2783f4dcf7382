// The graph redraw as the handlers call it, and "Copier image".
#include <gtest/gtest.h>

#include "app/commands.h"
#include "graph/graph.h"
#include "tests/support/app_fixture.h"
#include "tests/support/fakes.h"

namespace dravilo {
namespace {

// A fake window that also keeps which image it was handed and what that
// image showed at that moment.
class ImageWindow : public test::FakeWindow {
 public:
  const graph::Image* shown = nullptr;
  const graph::Image* copied = nullptr;
  int copied_w = 0, copied_h = 0;
  uint32_t copied_axis = 0, copied_background = 0, copied_point = 0;

  void show_image(const graph::Image& image, int w, int h) override {
    FakeWindow::show_image(image, w, h);
    shown = &image;
  }
  void copy_image(const graph::Image& image) override {
    FakeWindow::copy_image(image);
    copied = &image;
    copied_w = image.width();
    copied_h = image.height();
    copied_axis = image.pixel(image.width() / 2, 10);
    copied_background = image.pixel(10, 10);
    copied_point = image.pixel(373, 180);  // the point (2, 3) at 640 x 480
  }
};

using Fixture = test::AppParts<test::RealHost, ImageWindow>;

TEST(GraphCommands, RedrawShowsAnImageOfTheWindowSize) {
  Fixture f;
  f.window.width = 500;
  f.window.height = 300;
  redraw_graph(f.app);
  EXPECT_EQ(f.window.images_shown, 1);
  EXPECT_EQ(f.window.last_image_w, 500);
  EXPECT_EQ(f.window.last_image_h, 300);
  EXPECT_EQ(f.window.shown, &f.st.image);
  EXPECT_EQ(f.st.image.width(), 500);
  EXPECT_EQ(f.st.image.height(), 300);
  EXPECT_DOUBLE_EQ(f.st.plot.xmin, -12);
  EXPECT_DOUBLE_EQ(f.st.plot.ymax, 12);

  // A window of 20 pixels keeps the image but still shows it, at the small
  // size.
  redraw_graph(f.app, 20, 300);
  EXPECT_EQ(f.window.images_shown, 2);
  EXPECT_EQ(f.window.last_image_w, 20);
  EXPECT_EQ(f.st.image.width(), 500);
}

TEST(GraphCommands, CopyImageHandsTheLastImageToTheWindow) {
  Fixture f;
  const CommandTable table = make_command_table();
  ASSERT_TRUE(table.has(33));

  // Right after start-up: a white image with the two axes.
  redraw_graph(f.app, 640, 480);
  table.run(f.app, 33);
  EXPECT_EQ(f.window.clipboard_images, 1);
  EXPECT_EQ(f.window.copied, &f.st.image);
  EXPECT_EQ(f.window.copied_w, 640);
  EXPECT_EQ(f.window.copied_h, 480);
  EXPECT_EQ(f.window.copied_axis, graph::kBlack);
  EXPECT_EQ(f.window.copied_background, graph::kWhite);
  EXPECT_EQ(f.window.copied_point, graph::kWhite);

  // After a later redraw the copy shows the new picture.
  f.st.lists[LIST_P] = {{2, 3}};
  redraw_graph(f.app, 640, 480);
  table.run(f.app, 33);
  EXPECT_EQ(f.window.clipboard_images, 2);
  EXPECT_EQ(f.window.copied_point, graph::kListColour[LIST_P]);
  EXPECT_TRUE(f.dialogs.calls.empty());
}

}  // namespace
}  // namespace dravilo
