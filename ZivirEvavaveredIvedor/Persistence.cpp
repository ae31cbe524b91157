// Sizing, saving and loading the classifier stream.
#include "ZivirEvavaveredIvedor/ZivirEvavaveredIvedor.h"

bool CZivirEvavaveredIvedor::GetStorageSize(std::uint32_t& size, std::uint32_t /*reserved*/)
{
    size = 0;
    m_LastErrorString = "Persistence is not available yet";
    return false;
}

bool CZivirEvavaveredIvedor::Save(unsigned char* /*buffer*/, std::uint32_t /*bufferSize*/)
{
    m_LastErrorString = "Persistence is not available yet";
    return false;
}

bool CZivirEvavaveredIvedor::Load(const unsigned char* /*buffer*/, std::uint32_t /*bufferSize*/)
{
    m_LastErrorString = "Persistence is not available yet";
    return false;
}
