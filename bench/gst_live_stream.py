#!/usr/bin/python3
"""A live 1080p stream through zivirclassify on one thread: frames dropped and
the latency per frame, beside the same stream through identity (the peer:
what the source, the sink and the machine cost without the element), run
one after the other in the same invocation.

videotestsrc (is-live=true, BGRx, 1920 x 1080 at 60 frames/s) feeds the
element (passthrough, counts, threads=1) and a fakesink that keeps time
(sync=true) and drops frames more than one frame interval late, as a display
would. Prints the frames sent, the frames that reached the sink, the frames
dropped (sent and never rendered), the element's own time per frame (its
sink pad to its source pad) and each frame's latency from its capture time
(the buffer's running time) to its arrival at the sink, as median and 99th
percentile.

    GST_PLUGIN_PATH=build/default/gstreamer-1.0 bench/gst_live_stream.py CLASSIFIER [SECONDS]
"""
import sys
import time

import gi

gi.require_version("Gst", "1.0")
from gi.repository import GLib, Gst  # noqa: E402

FPS = 60


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))] if ordered else float("nan")


def run(middle, frames, label):
    """Plays the stream through middle (an element named z); prints a line."""
    pipeline = Gst.parse_launch(
        f"videotestsrc is-live=true num-buffers={frames} pattern=smpte "
        f"! video/x-raw,format=BGRx,width=1920,height=1080,framerate={FPS}/1 "
        f"! {middle} "
        f"! fakesink name=sink sync=true qos=true max-lateness={Gst.SECOND // FPS}"
    )
    element = pipeline.get_by_name("z")
    entered = {}
    element_ms = []
    capture_ms = []
    rendered = [0]

    def on_enter(_pad, info):
        entered[info.get_buffer().pts] = time.perf_counter_ns()
        return Gst.PadProbeReturn.OK

    def on_leave(_pad, info):
        start = entered.pop(info.get_buffer().pts, None)
        if start is not None:
            element_ms.append((time.perf_counter_ns() - start) / 1e6)
        return Gst.PadProbeReturn.OK

    sink = pipeline.get_by_name("sink")
    sink.set_property("signal-handoffs", True)

    def on_handoff(_sink, buffer, _pad):
        rendered[0] += 1

    def on_arrival(_pad, info):
        clock = pipeline.get_clock()
        if clock is not None:
            running = clock.get_time() - pipeline.get_base_time()
            capture_ms.append((running - info.get_buffer().pts) / 1e6)
        return Gst.PadProbeReturn.OK

    element.get_static_pad("sink").add_probe(Gst.PadProbeType.BUFFER, on_enter)
    element.get_static_pad("src").add_probe(Gst.PadProbeType.BUFFER, on_leave)
    sink.get_static_pad("sink").add_probe(Gst.PadProbeType.BUFFER, on_arrival)
    sink.connect("handoff", on_handoff)

    pipeline.set_state(Gst.State.PLAYING)
    bus = pipeline.get_bus()
    timeout = (frames // FPS + 30) * Gst.SECOND
    message = bus.timed_pop_filtered(timeout, Gst.MessageType.EOS | Gst.MessageType.ERROR)
    pipeline.set_state(Gst.State.NULL)
    if message is None:
        sys.exit("gst_live_stream: no EOS within the time the stream needs")
    if message.type == Gst.MessageType.ERROR:
        sys.exit(f"gst_live_stream: {message.parse_error()[0].message}")
    print(f"{label}: frames sent {frames}, rendered {rendered[0]}, "
          f"dropped {frames - rendered[0]}; "
          f"in the element median {percentile(element_ms, 0.5):.2f} ms, "
          f"99th percentile {percentile(element_ms, 0.99):.2f} ms; "
          f"capture to sink median {percentile(capture_ms, 0.5):.2f} ms, "
          f"99th percentile {percentile(capture_ms, 0.99):.2f} ms")


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    classifier = sys.argv[1]
    frames = FPS * (int(sys.argv[2]) if len(sys.argv) == 3 else 20)
    Gst.init(None)
    run(f"zivirclassify name=z threads=1 report-every=0 classifier={classifier}", frames,
        "zivirclassify")
    run("identity name=z", frames, "identity (peer)")


if __name__ == "__main__":
    GLib.set_prgname("gst_live_stream")
    main()
