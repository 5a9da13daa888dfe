// filters.cpp - placeholder until the resampler, quantizer and mixer land.
#include "ximage.h"

bool CxImage::Resample(long, long, int, CxImage*) { return false; }
bool CxImage::DecreaseBpp(unsigned long, bool, RGBQUAD*, unsigned long) { return false; }
void CxImage::MixFrom(CxImage&, long, long) {}
