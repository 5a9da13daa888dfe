// qzstring.cpp - CQZStringW.
#include "qzstring.h"

// Each object owns one heap wstring from construction to destruction, so m_text is never null and
// copies share no text.
CQZStringW::CQZStringW(const wchar_t* text) : m_text(new std::wstring(text ? text : L"")) {}

CQZStringW::CQZStringW(const CQZStringW& other) : m_text(new std::wstring(*other.m_text)) {}

CQZStringW& CQZStringW::operator=(const CQZStringW& other) {
    if (this != &other) *m_text = *other.m_text;
    return *this;
}

CQZStringW::~CQZStringW() { delete m_text; }

CQZStringW CQZStringW::operator+(const wchar_t* right) const {
    // Appends to a copy, so right may point into this string's own text.
    CQZStringW result(*this);
    if (right) *result.m_text += right;
    return result;
}

CQZStringW::operator const wchar_t*() const { return m_text->c_str(); }
