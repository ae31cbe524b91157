// A learned colour model: taught two colours and a counter-example,
// compiled into a 6-bit table, saved and loaded.
#include <ZivirEvavaveredIvedor/ColorModel.h>

#include <cstdio>

int main()
{
    // The model works in Lab. The grey pixel is taught with ID 0 as the counter-example.
    Zivir::CColorModel model(Zivir::enColorSpace::eLab);
    const std::uint32_t red = 0x2020C0u, green = 0x20C020u, grey = 0x808080u;
    const char* message = nullptr;
    CColorTable table;
    Zivir::CColorModel loaded;
    const bool ok =
        model.SetNeighbours(1, 1, 30.0, &message) && model.TeachPixels(&red, 1, 1, &message) &&
        model.TeachPixels(&green, 1, 2, &message) && model.TeachPixels(&grey, 1, 0, &message) &&
        loaded.Load(model.Save().data(), model.Save().size(), &message) &&
        loaded.Compile(table, 6, 1, &message);
    if (!ok)
    {
        std::fprintf(stderr, "model host: %s\n", message);
        return 1;
    }
    // Colours 2 away on each byte from a taught one must get its class. White, taught nowhere,
    // must get 0 as grey does.
    if (table.Lookup(0x2222C2u) != 1 || table.Lookup(0x22C222u) != 2 ||
        table.Lookup(0x828282u) != 0 || table.Lookup(0xFFFFFFu) != 0)
    {
        std::fprintf(stderr, "model host: wrong class\n");
        return 1;
    }
    std::printf("model host: classes 1 and 2\n");
    return 0;
}
