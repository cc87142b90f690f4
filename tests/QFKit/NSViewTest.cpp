// The frame arithmetic of the view, window and menu helpers.
#include "QFKit/NSView+QFExtensions.h"

#include <gtest/gtest.h>

namespace {

TEST(NSViewTest, OccupiedAreaCountsVisibleSubviewsOnly) {
    EXPECT_EQ(areaOccupiedBySubviews({{{{0, 0}, {20, 5}}}, {{{10, 2}, {20, 10}}}}), (plat::Size{30, 12}));
    EXPECT_EQ(areaOccupiedBySubviews({{{{0, 0}, {20, 5}}}, {{{100, 100}, {20, 10}}, true}}), (plat::Size{20, 5}));
    EXPECT_EQ(areaOccupiedBySubviews({{{{-10, -4}, {5, 2}}}}), (plat::Size{10, 4}));  // the far corner is at least 0
    EXPECT_EQ(areaOccupiedBySubviews({}), (plat::Size{0, 0}));
}

TEST(NSViewTest, CentringAndWindowFrames) {
    EXPECT_EQ(centeredOriginInSuperviewFrame(plat::Rect{{5, 5}, {100, 60}}, {40, 20}), (plat::Point{30, 20}));
    EXPECT_EQ(centeredOriginInSuperviewFrame(std::nullopt, {40, 20}), (plat::Point{-20, -10}));
    EXPECT_EQ(toolbarHeight(false, 500, 400), 0.0f);
    EXPECT_EQ(toolbarHeight(true, 500, 422), 78.0f);
    // A wider, taller view: the window grows downwards and to both sides alike.
    EXPECT_EQ(windowFrameForNewContentView(plat::Rect{{100, 300}, {400, 200}}, {500, 260}, 78),
              (plat::Rect{{50, 240}, {500, 338}}));
    EXPECT_EQ(shakeWindowPath({100, 50}, 800),
              (std::vector<plat::Point>{{100, 50}, {90, 50}, {110, 50}, {90, 50}, {110, 50}, {100, 50}}));
}

TEST(NSViewTest, UniqueMenuTitlesGrowBySpaces) {
    EXPECT_EQ(uniqueMenuItemTitle("Copy", {"Copy", "Copy ", "Paste"}), "Copy  ");
    EXPECT_EQ(uniqueMenuItemTitle("Cut", {"Copy"}), "Cut");
}

}  // namespace
