// Writing the membership map of an image that has passed validation.
#ifndef ZIVIR_MEMBERSHIPMAP_H
#define ZIVIR_MEMBERSHIPMAP_H

#include "ColorRule.h"

namespace Zivir
{

// One colour ID per pixel (0 where the mask leaves the pixel out). Row y of
// the map starts at map.pData + y * map.Stride and receives image.Width IDs;
// the rest of the map is left untouched, as CColorTable::Classify leaves it.
// Tiny images go through the literal rule, the others through the
// acceptance tables.
void WriteMembershipMap(const tColorRule& rule, const tColorInterfaceImage& image,
                        const tMembershipMapImage& map);

// The same map, the rule applied to every pixel one by one: the reference
// that every faster path must equal byte for byte.
void WriteMembershipMapLiteral(const tColorRule& rule, const tColorInterfaceImage& image,
                               const tMembershipMapImage& map);

// The same map through per-channel tables of the IDs that accept each
// channel value, whatever the image size. The tables live on the stack and
// hold 64 IDs at a time (more IDs take more passes over the image), so that
// a host's worker thread can run the writer: about 14 KiB at the deepest,
// under 16 KiB (a test measures it). Nothing is allocated.
void WriteMembershipMapTables(const tColorRule& rule, const tColorInterfaceImage& image,
                              const tMembershipMapImage& map);

}  // namespace Zivir

#endif
