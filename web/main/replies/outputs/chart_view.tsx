// A chart output drawn in fixed view units that scale with the element.
import type { OutputRecord } from "../../conversation/outputs";
import { band, categoryWidth, chartModel, formatAxis, formatValue, kDonut, kGroupShare, kView, labelledCategories, seriesColour, slices, xOf, yOf } from "./chart";

const kForeground = "rgb(var(--foreground))";

function arc(start: number, end: number): string {
  const r = kDonut.radius;
  const c = kDonut.size / 2;
  const at = (f: number) => [c + r * Math.sin(2 * Math.PI * f), c - r * Math.cos(2 * Math.PI * f)];
  if (end - start >= 1) return `M ${c} ${c - r} A ${r} ${r} 0 1 1 ${c - 0.01} ${c - r}`;
  const [x1, y1] = at(start);
  const [x2, y2] = at(end);
  return `M ${x1} ${y1} A ${r} ${r} 0 ${end - start > 0.5 ? 1 : 0} 1 ${x2} ${y2}`;
}

export function ChartView({ output, palette }: { output: OutputRecord; palette: readonly string[] }) {
  const model = chartModel(output);
  const head = (
    <header className="flex flex-col">
      <h3 className="m-0 text-label font-semibold">{model.title}</h3>
      {model.subtitle ? <span className="text-meta tone-text-quiet">{model.subtitle}</span> : null}
    </header>
  );
  const foot = model.source ? <p className="m-0 text-meta tone-text-quiet">{model.source}</p> : null;
  const value = (v: number) => formatValue(v, model.format, model.currency);
  if (model.kind === "donut") {
    const parts = slices(model);
    return (
      <section data-output="chart" data-chart="donut" className="panel pad-16 flex flex-col gap-[10px]">
        {head}
        <div className="flex items-center gap-[16px]">
          <svg role="img" aria-label={model.title} viewBox={`0 0 ${kDonut.size} ${kDonut.size}`} width={kDonut.size} height={kDonut.size} className="flex-none">
            {parts.map((p, i) => (
              <path key={p.index} d={arc(p.start, p.end)} fill="none" strokeWidth={kDonut.width} stroke={seriesColour(i, palette, kForeground)} />
            ))}
          </svg>
          <ul className="m-0 flex list-none flex-col gap-[4px] p-0 text-label">
            {parts.map((p, i) => (
              <li key={p.index} className="flex items-center gap-[6px]">
                <span aria-hidden="true" className="h-[8px] w-[8px] rounded-full" style={{ background: seriesColour(i, palette, kForeground) }} />
                {`${p.label}: ${value(p.value)}`}
              </li>
            ))}
          </ul>
        </div>
        {foot}
      </section>
    );
  }
  const { min, max, guides } = band(model);
  const n = model.categories.length;
  const width = categoryWidth(n);
  const bottom = kView.top + kView.band;
  const groups = model.series.length;
  return (
    <section data-output="chart" data-chart={model.kind} className="panel pad-16 flex flex-col gap-[10px]">
      {head}
      <svg role="img" aria-label={model.title} viewBox={`0 0 ${kView.width} ${kView.height}`} className="h-auto w-full">
        {guides.map((g, i) => (
          <g key={i}>
            <line x1={kView.left} x2={kView.width - kView.right} y1={yOf(g, min, max)} y2={yOf(g, min, max)} stroke={kForeground} strokeOpacity={0.12} />
            <text data-guide={g} x={kView.left - 6} y={yOf(g, min, max) + 4} textAnchor="end" fontSize={10} fill={kForeground} fillOpacity={0.6}>
              {formatAxis(g, model.format, model.currency)}
            </text>
          </g>
        ))}
        {model.kind === "bar" ? model.series.map((s, si) => s.values.slice(0, n).map((v, ci) => {
          const group = width * kGroupShare;
          const barWidth = group / Math.max(groups, 1);
          const x = kView.left + width * ci + (width - group) / 2 + barWidth * si;
          const zero = yOf(Math.max(min, Math.min(0, max)), min, max);
          const y = yOf(v, min, max);
          return <rect key={`${si}-${ci}`} x={x} width={barWidth} y={Math.min(y, zero)} height={Math.abs(zero - y)} fill={seriesColour(si, palette, kForeground)} />;
        })) : model.series.map((s, si) => {
          const points = s.values.slice(0, n).map((v, ci) => `${xOf(ci, n)},${yOf(v, min, max)}`);
          const colour = seriesColour(si, palette, kForeground);
          return (
            <g key={si}>
              {model.kind === "area" && points.length > 0 ? (
                <polygon points={`${xOf(0, n)},${bottom} ${points.join(" ")} ${xOf(points.length - 1, n)},${bottom}`} fill={colour} fillOpacity={0.12} />
              ) : null}
              <polyline points={points.join(" ")} fill="none" stroke={colour} strokeWidth={2} />
            </g>
          );
        })}
        {labelledCategories(n).map((i) => (
          <text key={i} data-category="" x={xOf(i, n)} y={kView.height - 8} textAnchor="middle" fontSize={10} fill={kForeground} fillOpacity={0.6}>
            {model.categories[i]}
          </text>
        ))}
      </svg>
      {foot}
    </section>
  );
}
