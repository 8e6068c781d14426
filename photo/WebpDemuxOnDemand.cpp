// libwebpdemux for the converter, loaded at the first WebP picture (see
// OnDemand.h); libwebp itself, which decodes every WebP, stays linked.

#include "OnDemand.h"

#include <webp/demux.h>

namespace {

constexpr char kWebpDemux[] = DOTMOSAIC_WEBPDEMUX_SONAME;
constexpr char kUsers[] = "WebP pictures";

} // namespace

#define DOTMOSAIC_WEBPDEMUX(name) DOTMOSAIC_ON_DEMAND(kWebpDemux, kUsers, name)

extern "C" {

WebPDemuxer* WebPDemuxInternal(const WebPData* data, int allowPartial, WebPDemuxState* state, int version)
{
    DOTMOSAIC_WEBPDEMUX(WebPDemuxInternal);
    return real(data, allowPartial, state, version);
}

void WebPDemuxDelete(WebPDemuxer* demuxer)
{
    DOTMOSAIC_WEBPDEMUX(WebPDemuxDelete);
    real(demuxer);
}

int WebPDemuxGetFrame(const WebPDemuxer* demuxer, int frame, WebPIterator* iterator)
{
    DOTMOSAIC_WEBPDEMUX(WebPDemuxGetFrame);
    return real(demuxer, frame, iterator);
}

void WebPDemuxReleaseIterator(WebPIterator* iterator)
{
    DOTMOSAIC_WEBPDEMUX(WebPDemuxReleaseIterator);
    real(iterator);
}

} // extern "C"
