"""What a request's work may cost, told from the request before it starts.

Two kinds of request can keep a core busy for minutes on a small body:

- thresholds tuned against counter-examples (reject rectangles): every
  round of the narrowing classifies each counter-example (the reject
  rectangles' pixels and every class's taught pixels) against every class,
  so its work grows as classes x counter-example pixels; over
  MAX_TUNING_WORK it is refused with 413 and its figure;
- a nearest-neighbour model (taught, or a saved model file), compiled into
  a colour table: how many cells the compile refines depends on how the
  classes' colours mix, which no count of the request tells; the model
  library estimates it from a sample of the table and refuses a model over
  its compile budget (CColorModel::kMaxCompileWork), answered 422.

Heavy requests (tuning over HEAVY_TUNING_WORK, and every model) run one at
a time, on one worker of the pool: the other worker stays free for
everything else.
"""

from __future__ import annotations

from dataclasses import dataclass

from .teach import Request, RequestError, class_names, is_model

# classes x counter-example pixels: 128 classes against a 512 x 512 reject
# area take about 7 s of one core.
MAX_TUNING_WORK = 1 << 25
HEAVY_TUNING_WORK = 1 << 21


@dataclass(frozen=True)
class Estimate:
    units: int
    heavy: bool


def estimate(request: Request) -> Estimate:
    """The request's work, or RequestError (413) when it is over its budget."""
    taught = sum(r.area for r in request.rectangles)
    rejected = sum(r.area for r in request.reject)
    if is_model(request):
        return Estimate(request.k * (taught + rejected), heavy=True)
    if not request.tuned:
        return Estimate(taught, heavy=False)
    classes = len(class_names(request.rectangles)[0])
    units = classes * (taught + rejected)
    if units > MAX_TUNING_WORK:
        raise RequestError(
            f"tuning {classes} classes against {taught + rejected} counter-example pixels weighs "
            f"{units} (classes x pixels); at most {MAX_TUNING_WORK} are taken: fewer classes or "
            f"smaller reject rectangles", 413)
    return Estimate(units, heavy=units > HEAVY_TUNING_WORK)
