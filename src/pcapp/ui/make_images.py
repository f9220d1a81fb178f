#!/usr/bin/env python3
"""Placeholder art for every image the interface names.

Each image gets its own colour (from its name) and a pattern of its kind, so
that no two look alike and a screenshot shows which one is drawn where:
frame strips number their frames, nine-slice images draw their borders in a
second colour, icons a disc, and the larger images their own name.

    make_images.py --list              the file names, one a line
    make_images.py OUTPUT_FOLDER       writes them all

The sizes are those the code computes from: spinner strips of square frames,
crosshair squares, thumbnail frames and badges, nine-slice images at least
twice their borders, and the layout sizes of the views.
"""

import hashlib
import os
import sys

# name: (width, height, kind, extra). Kinds: "strip" (square frames stacked
# vertically), "slice" (nine-slice, extra = border), "icon", "picture".
IMAGES = {
    # Frame strips.
    "waiting_spinner_small.png": (44, 880, "strip", None),
    "waiting_spinner_50x1000.png": (50, 1000, "strip", None),
    "spinner_small.png": (24, 480, "strip", None),
    "progress_spinner_50x1000.png": (50, 1050, "strip", None),
    "progress_spinner_small.png": (44, 880, "strip", None),
    "progress_spinner_full.png": (44, 44, "icon", None),
    "carnival_80x960.png": (80, 960, "strip", None),
    # Player and thumbnails.
    "refocus_crosshair_inner_square.png": (60, 60, "slice", 4),
    "refocus_crosshair_middle_square.png": (100, 100, "slice", 4),
    "refocus_crosshair_outer_square.png": (160, 160, "slice", 4),
    "thumb_frame_normal.png": (152, 152, "slice", 6),
    "thumb_frame_selected.png": (152, 152, "slice", 6),
    "thumbnail_starred_icon.png": (30, 30, "icon", None),
    "thumbnail_parallax_icon.png": (30, 30, "icon", None),
    "oneUp_icon_starred_filled.png": (30, 30, "icon", None),
    "oneUp_icon_parallax_filled.png": (30, 30, "icon", None),
    "thumbnail_depthIndicator_1.png": (40, 40, "icon", None),
    "thumbnail_depthIndicator_2.png": (40, 40, "icon", None),
    "thumbnail_depthIndicator_3.png": (40, 40, "icon", None),
    "exclamation_mark_icon.png": (64, 64, "icon", None),
    "thumb_logo.png": (80, 80, "icon", None),
    "thumb_see_more.png": (152, 152, "picture", None),
    "thumb_drag_number_container.png": (40, 24, "slice", 10),
    "drag_thumb_insertion_marker.png": (8, 40, "slice", 10),
    "drag_event_insertion_marker.png": (40, 8, "slice", 10),
    # Carousel.
    "carousel_fade_left.png": (100, 400, "picture", None),
    "carousel_fade_right.png": (100, 400, "picture", None),
    "carousel_side_pic_shadow.png": (120, 120, "slice", 20),
    "carousel_main_pic_shadow.png": (120, 120, "slice", 20),
    "carousel_main_side_shadow_left.png": (40, 400, "picture", None),
    "carousel_main_side_shadow_right.png": (40, 400, "picture", None),
    # Bars and common controls.
    "top_bar_bg.png": (40, 41, "slice", 8),
    "bottom_bar_bg.png": (60, 56, "slice", 20),
    "bottom_bar_bg_win.png": (60, 56, "slice", 20),
    "zoom_slider_bg.png": (192, 18, "picture", None),
    "zoom_slider_handle_normal.png": (16, 16, "icon", None),
    "zoom_slider_handle_pressed.png": (16, 16, "icon", None),
    "edit_background_active.png": (32, 32, "slice", 8),
    "edit_background_inactive.png": (32, 32, "slice", 8),
    "form_field_background.png": (195, 35, "slice", 10),
    "checkbox_shareform.png": (14, 14, "icon", None),
    "checkmark_shareform.png": (14, 14, "icon", None),
    "arrow_up_signin.png": (12, 8, "icon", None),
    "arrow_down_cbcbcb.png": (12, 8, "icon", None),
    "button_blue_normal.png": (60, 30, "slice", 10),
    "button_blue_active.png": (60, 30, "slice", 10),
    "button_blue_pressed.png": (60, 30, "slice", 10),
    "button_blue_inactive.png": (60, 30, "slice", 10),
    "button_gray_normal.png": (60, 30, "slice", 10),
    "button_gray_active.png": (60, 30, "slice", 10),
    "button_gray_pressed.png": (60, 30, "slice", 10),
    "button_gray_inactive.png": (60, 30, "slice", 10),
    "scrollbar_track.png": (14, 40, "slice", 9),
    "scrollbar_handle.png": (14, 32, "slice", 8),
    "scrollbar_handle_pressed.png": (14, 32, "slice", 8),
    "progress_bar_background_small.png": (120, 8, "slice", 3),
    "progress_bar_background_large.png": (439, 14, "slice", 3),
    "progress_bar_fill_large.png": (437, 12, "slice", 3),
    "progress_bar_hatching.png": (12, 12, "picture", None),
    "progress_panel_background.png": (40, 40, "slice", 10),
    "close_button_normal.png": (20, 20, "icon", None),
    "close_button_activated.png": (20, 20, "icon", None),
    "close_button_hover.png": (20, 20, "icon", None),
    "divider.png": (350, 2, "slice", 1),
    "popup_background.png": (100, 100, "slice", 30),
    # Library view and stories.
    "arrow_event.png": (12, 12, "icon", None),
    "arrow_event_selected.png": (12, 12, "icon", None),
    "events_divider.png": (40, 30, "slice", 5),
    "events_divider_selected.png": (40, 30, "slice", 5),
    "events_divider_gripper_normal.png": (12, 16, "icon", None),
    "events_divider_gripper_selected.png": (12, 16, "icon", None),
    # Picture view.
    "main_pic_star.png": (120, 120, "icon", None),
    "infoPanel_star_filled.png": (20, 20, "icon", None),
    "infoPanel_star_empty.png": (20, 20, "icon", None),
    "infoPanel_parallax_filled.png": (20, 20, "icon", None),
    "infoPanel_parallax_empty.png": (20, 20, "icon", None),
    "infoPanel_depth_indicator_1.png": (60, 16, "icon", None),
    "infoPanel_depth_indicator_2.png": (60, 16, "icon", None),
    "infoPanel_depth_indicator_3.png": (60, 16, "icon", None),
    "infoPanel_manual_lines.png": (60, 20, "slice", 4),
    # Picture view, bars and filters.
    "filter_original.png": (80, 80, "icon", None),
    "filter_carnival.png": (80, 80, "icon", None),
    "filter_crayon.png": (80, 80, "icon", None),
    "filter_glass.png": (80, 80, "icon", None),
    "filter_lineart.png": (80, 80, "icon", None),
    "filter_mosaic.png": (80, 80, "icon", None),
    "filter_blurplus.png": (80, 80, "icon", None),
    "filter_pop.png": (80, 80, "icon", None),
    "filter_filmnoir.png": (80, 80, "icon", None),
    "filter_8track.png": (80, 80, "icon", None),
    "crayon_80x960.png": (80, 960, "strip", None),
    "glass_80x960.png": (80, 960, "strip", None),
    "lineart_80x960.png": (80, 960, "strip", None),
    "mosaic_80x960.png": (80, 960, "strip", None),
    "blurplus_80x960.png": (80, 960, "strip", None),
    "pop_80x960.png": (80, 960, "strip", None),
    "filmnoir_80x960.png": (80, 960, "strip", None),
    "8track_80x960.png": (80, 960, "strip", None),
    "filter_separator_dotted.png": (100, 2, "picture", None),
    "bar_process.png": (28, 24, "icon", None),
    "bar_star.png": (28, 24, "icon", None),
    "bar_share.png": (28, 24, "icon", None),
    "bar_delete.png": (28, 24, "icon", None),
    "bar_rotate_left.png": (28, 24, "icon", None),
    "bar_rotate_right.png": (28, 24, "icon", None),
    "bar_edof.png": (28, 24, "icon", None),
    "bar_info.png": (28, 24, "icon", None),
    "bar_filters.png": (28, 24, "icon", None),
    "back_button.png": (60, 24, "icon", None),
    "progress_info_button.png": (24, 24, "icon", None),
    "view_toggle_bg.png": (325, 30, "picture", None),
    "view_toggle_selected.png": (108, 30, "picture", None),
    "view_toggle_star.png": (14, 14, "icon", None),
    "view_toggle_stacks.png": (14, 14, "icon", None),
    "ftu_banner_1.png": (280, 60, "picture", None),
    "ftu_banner_2.png": (280, 60, "picture", None),
    "parallaxFTU_arrow_previous.png": (20, 20, "icon", None),
    "parallaxFTU_arrow_next.png": (20, 20, "icon", None),
    "parallaxFTU_dot_on.png": (10, 10, "icon", None),
    "parallaxFTU_dot_off.png": (10, 10, "icon", None),
    # Notifications.
    "notification_well.png": (90, 90, "icon", None),
    "notification_starred.png": (60, 60, "icon", None),
    "notification_usb.png": (60, 60, "icon", None),
    "notification_about.png": (60, 60, "icon", None),
    "notification_alert.png": (60, 60, "icon", None),
    "notification_delete.png": (60, 60, "icon", None),
    "notification_camera_update.png": (60, 60, "icon", None),
    "notification_desktop_update.png": (60, 60, "icon", None),
    "notification_update_no_battery.png": (60, 60, "icon", None),
    "notification_update_no_internet.png": (60, 60, "icon", None),
    "notification_upload.png": (60, 60, "icon", None),
    "notification_parallaxed.png": (60, 60, "icon", None),
    "notification_arrow_left.png": (12, 12, "icon", None),
    "notification_arrow_right.png": (12, 12, "icon", None),
    "process_dialog_notification_main.png": (470, 95, "picture", None),
    "filters_panel_notification_main.png": (470, 95, "picture", None),
    # Dialogs.
    "about_kelvo_logo.png": (120, 120, "icon", None),
    "about_kelvo_title.png": (200, 40, "picture", None),
    "corrupt_library_icon.png": (60, 60, "icon", None),
    "corrupt_library_icon_done.png": (60, 60, "icon", None),
    "depth_indicator_main.png": (570, 540, "picture", None),
    "filter_help_main.png": (570, 540, "picture", None),
    "process_dialog_header_ftu.png": (590, 120, "picture", None),
    "process_dialog_header_revisit.png": (590, 120, "picture", None),
    "process_dialog_footer.png": (300, 60, "picture", None),
    "process_dialog_try_one.png": (238, 49, "picture", None),
    "process_dialog_selected_pictures.png": (238, 49, "picture", None),
    "process_dialog_starred.png": (238, 49, "picture", None),
    "process_dialog_great_depth.png": (238, 49, "picture", None),
    "process_dialog_all_pictures.png": (238, 49, "picture", None),
    "process_dialog_row_single_bg_normal.png": (490, 70, "slice", 30),
    "process_dialog_row_top_bg_normal.png": (490, 70, "slice", 30),
    "process_dialog_row_middle_bg_normal.png": (490, 70, "slice", 30),
    "process_dialog_row_bottom_bg_normal.png": (490, 70, "slice", 30),
    # First-time dialogs and the tutorial.
    "ftu_camera_red.png": (200, 150, "picture", None),
    "ftu_demod_header_before.png": (400, 80, "picture", None),
    "ftu_demod_header_after.png": (400, 80, "picture", None),
    "ftu_demod_error_general.png": (400, 120, "picture", None),
    "ftu_demod_error_space.png": (400, 120, "picture", None),
    "parallaxFTU_main_bg.png": (594, 653, "slice", 30),
    "parallaxFTU_welcome_header_bg.png": (580, 80, "picture", None),
    "parallaxFTU_newBadge.png": (80, 30, "picture", None),
    "parallaxFTU_graphic_1.png": (300, 60, "picture", None),
    "parallaxFTU_graphic_3.png": (300, 60, "picture", None),
    "parallaxFTU_parallax_graphic.png": (200, 200, "picture", None),
    # Sign-in and upload.
    "button_dropdown_normal.png": (180, 30, "slice", 10),
    "button_dropdown_active.png": (180, 30, "slice", 10),
    "button_dropdown_pressed.png": (180, 30, "slice", 10),
    "button_dropdown_menu.png": (180, 40, "slice", 10),
    "login_with_facebook.png": (180, 40, "picture", None),
    "sign_in_divider_vertical.png": (2, 200, "picture", None),
    "or.png": (30, 30, "icon", None),
    "fb_pic_border.png": (40, 40, "slice", 4),
    "share_image_shadow.png": (160, 160, "slice", 9),
    "share_container_background.png": (307, 60, "slice", 10),
    "share_tile_kelvo.png": (307, 50, "picture", None),
    "share_tile_facebook.png": (307, 50, "picture", None),
    # Library selection.
    "libraryMgmt_kelvo_logo.png": (40, 40, "icon", None),
    "libraryMgmt_bg.png": (40, 40, "slice", 4),
}


def colours(name):
    digest = hashlib.sha1(name.encode()).digest()
    base = (64 + digest[0] % 160, 64 + digest[1] % 160, 64 + digest[2] % 160)
    accent = tuple(255 - c for c in base)
    return base, accent


def draw(name, width, height, kind, extra):
    from PIL import Image, ImageDraw, ImageFont

    base, accent = colours(name)
    image = Image.new("RGBA", (width, height), base + (255,))
    pen = ImageDraw.Draw(image)
    font = ImageFont.load_default()
    if kind == "strip":
        side = width
        for frame in range(height // side):
            top = frame * side
            # A dot that walks round the frame, and the frame's number.
            step = frame * 360 // max(1, height // side)
            cx = side // 2 + int(side * 0.3 * _cos(step))
            cy = top + side // 2 + int(side * 0.3 * _sin(step))
            r = max(2, side // 10)
            pen.ellipse((cx - r, cy - r, cx + r, cy + r), fill=accent + (255,))
            pen.rectangle((0, top, side - 1, top + side - 1), outline=accent + (128,))
            if side >= 24:
                pen.text((2, top + 2), str(frame), fill=accent + (255,), font=font)
    elif kind == "slice":
        border = extra
        pen.rectangle((0, 0, width - 1, height - 1), fill=accent + (255,))
        if width > 2 * border and height > 2 * border:
            pen.rectangle((border, border, width - 1 - border, height - 1 - border), fill=base + (255,))
    elif kind == "icon":
        inset = max(1, min(width, height) // 8)
        pen.ellipse((inset, inset, width - 1 - inset, height - 1 - inset), fill=accent + (255,))
    else:
        pen.rectangle((0, 0, width - 1, height - 1), outline=accent + (255,))
        for x in range(0, width + height, 16):
            pen.line((x, 0, x - height, height), fill=accent + (96,))
        if width >= 80 and height >= 14:
            pen.text((4, 2), name.rsplit(".", 1)[0], fill=accent + (255,), font=font)
    return image


def _cos(degrees):
    import math
    return math.cos(math.radians(degrees))


def _sin(degrees):
    import math
    return math.sin(math.radians(degrees))


def main(argv):
    if len(argv) == 2 and argv[1] == "--list":
        for name in sorted(IMAGES):
            print(name)
        return 0
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    folder = argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, (width, height, kind, extra) in sorted(IMAGES.items()):
        image = draw(name, width, height, kind, extra)
        path = os.path.join(folder, name)
        if name.endswith(".jpg"):
            image.convert("RGB").save(path, quality=90)
        else:
            image.save(path, optimize=False)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
