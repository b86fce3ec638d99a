import { useId } from "react";

/** The logo: a gradient tile with a white drop, a blue arrow and a gold arc. */
export function BrandMark({ size = 40, className }: { size?: number; className?: string }) {
  const gradient = `brand-${useId().replace(/:/g, "")}`;
  return (
    <svg width={size} height={size} viewBox="0 0 64 64" role="img" aria-label="KOVALIN" className={className}>
      <defs>
        <linearGradient id={gradient} x1="0" y1="0" x2="1" y2="1">
          <stop offset="0" stopColor="#0b1f5c" />
          <stop offset="0.55" stopColor="#1f5bff" />
          <stop offset="1" stopColor="#7a3cff" />
        </linearGradient>
      </defs>
      <rect width="64" height="64" rx="17" fill={`url(#${gradient})`} />
      <path d="M32 11 C32 11 18 26.5 18 35.5 A14 14 0 0 0 46 35.5 C46 26.5 32 11 32 11 Z" fill="#fff" />
      <path
        d="M32 25 V42 M25.5 35.5 L32 42 L38.5 35.5"
        fill="none"
        stroke="#1f5bff"
        strokeWidth="3.6"
        strokeLinecap="round"
        strokeLinejoin="round"
      />
      <path d="M19 52.5 Q32 59 45 52.5" fill="none" stroke="#f3b93a" strokeWidth="4.2" strokeLinecap="round" />
    </svg>
  );
}
