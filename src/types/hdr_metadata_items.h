// The frame metadata items of colorimetry and HDR static metadata, each named
// once. The records' fields, the metadata the program's frames answer to the
// card, what capture reads of a frame and what the virtual card asks and
// accepts all expand these lists.
//
// The IDs are the card interface's constants (sdk/decklink_api.h, namespace
// vidmora::sdk), written without their namespace: expand the lists where
// they are in scope, or qualify them in the macro given.
//
// Plain C++ with no includes, so the virtual card can use it as well.
#pragma once

// The items answered by GetFloat, in the records' field order:
//   ITEM(field, id, value): the field of HdrStaticMetadata and of a captured
//       frame, the item's metadata ID, and the field's default in
//       HdrStaticMetadata (a captured frame's fields start at 0.0);
//   GROUP(group, items): items a captured frame reports together. Capture
//       reads them in order and stops at the first the card refuses; the
//       frame's has_<group>, declared after the group's fields, tells that
//       all of them were read.
#define VIDMORA_HDR_FLOAT_ITEMS(GROUP, ITEM)                                                                      \
    GROUP(display_primaries,                                                                                      \
          ITEM(display_primaries_red_x, bmdDeckLinkFrameMetadataHDRDisplayPrimariesRedX, 0.64)                    \
          ITEM(display_primaries_red_y, bmdDeckLinkFrameMetadataHDRDisplayPrimariesRedY, 0.33)                    \
          ITEM(display_primaries_green_x, bmdDeckLinkFrameMetadataHDRDisplayPrimariesGreenX, 0.30)                \
          ITEM(display_primaries_green_y, bmdDeckLinkFrameMetadataHDRDisplayPrimariesGreenY, 0.60)                \
          ITEM(display_primaries_blue_x, bmdDeckLinkFrameMetadataHDRDisplayPrimariesBlueX, 0.15)                  \
          ITEM(display_primaries_blue_y, bmdDeckLinkFrameMetadataHDRDisplayPrimariesBlueY, 0.06))                 \
    GROUP(white_point,                                                                                            \
          ITEM(white_point_x, bmdDeckLinkFrameMetadataHDRWhitePointX, 0.3127)                                     \
          ITEM(white_point_y, bmdDeckLinkFrameMetadataHDRWhitePointY, 0.3290))                                    \
    GROUP(mastering_luminance,                                                                                    \
          ITEM(max_display_mastering_luminance, bmdDeckLinkFrameMetadataHDRMaxDisplayMasteringLuminance, 1000.0)  \
          ITEM(min_display_mastering_luminance, bmdDeckLinkFrameMetadataHDRMinDisplayMasteringLuminance, 0.0001)) \
    GROUP(max_cll,                                                                                                \
          ITEM(max_content_light_level, bmdDeckLinkFrameMetadataHDRMaximumContentLightLevel, 1000.0))             \
    GROUP(max_fall,                                                                                               \
          ITEM(max_frame_average_light_level, bmdDeckLinkFrameMetadataHDRMaximumFrameAverageLightLevel, 50.0))

// The items answered by GetInt: ITEM(field, id) with the records' field the
// item carries, converted (the matrix as a colorspace code, the EOTF as its
// number). Capture sets has_metadata when the card answers either.
#define VIDMORA_HDR_INT_ITEMS(ITEM)                                   \
    ITEM(matrix, bmdDeckLinkFrameMetadataColorspace)                  \
    ITEM(eotf, bmdDeckLinkFrameMetadataHDRElectroOpticalTransferFunc)

// Helpers for expanding the lists: a GROUP that gives just its items, and an
// ITEM of either list that gives its ID followed by a comma.
#define VIDMORA_HDR_GROUP_ITEMS(group, items) items
#define VIDMORA_HDR_ITEM_ID(field, id, ...) id,
