// Device textures (see the header).
#include "Files/Graphics/Graphics_Texture.h"

#include <GLES2/gl2.h>

namespace
{
GLuint s_white = 0;
CTexture s_whiteTexture;
} // namespace

void Graphics::CreateWhiteTexture()
{
    if (s_white) return;
    const uint8_t pixel[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    glGenTextures(1, &s_white);
    glBindTexture(GL_TEXTURE_2D, s_white);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
}

void Graphics::BindWhiteTexture()
{
    glBindTexture(GL_TEXTURE_2D, s_white);
}

void Graphics::FreeWhiteTexture()
{
    if (s_white) glDeleteTextures(1, &s_white);
    s_white = 0;
}

uint32_t Graphics::WhiteTexture()
{
    return s_white;
}

CTexture* Graphics::WhiteCTexture()
{
    s_whiteTexture.m_glName = s_white;
    s_whiteTexture.m_width = s_whiteTexture.m_height = 1;
    return &s_whiteTexture;
}

void Graphics::SetTexture(int stage, CTexture* texture)
{
    if (stage < 0 || stage >= 8) return;
    glActiveTexture(GL_TEXTURE0 + stage);
    glBindTexture(GL_TEXTURE_2D, texture ? texture->m_glName : 0);
    if (stage != 0) glActiveTexture(GL_TEXTURE0);
}
