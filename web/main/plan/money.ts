// Money as the pages write it: the currencies the service bills in, each
// written in its country's locale with its own number of minor digits.

export interface Currency {
  code: string;
  symbol: string;
  digits: number;
  locale: string;
}

// code, symbol, minor digits, locale
const kRows: [string, string, number, string][] = [
  ["EUR", "€", 2, "en-IE"], ["USD", "$", 2, "en-US"], ["GBP", "£", 2, "en-GB"], ["BRL", "R$", 2, "pt-BR"], ["INR", "₹", 2, "en-IN"],
  ["CAD", "CA$", 2, "en-CA"], ["AUD", "A$", 2, "en-AU"], ["MXN", "MX$", 2, "es-MX"], ["ZAR", "R", 2, "en-ZA"], ["JPY", "¥", 0, "ja-JP"],
  ["CNY", "CN¥", 2, "zh-CN"], ["KRW", "₩", 0, "ko-KR"], ["CHF", "CHF", 2, "de-CH"], ["SEK", "kr", 2, "sv-SE"], ["NOK", "kr", 2, "nb-NO"],
  ["DKK", "kr", 2, "da-DK"], ["PLN", "zł", 2, "pl-PL"], ["TRY", "₺", 2, "tr-TR"], ["AED", "AED", 2, "ar-AE"], ["SGD", "S$", 2, "en-SG"],
  ["NGN", "₦", 2, "en-NG"], ["NZD", "NZ$", 2, "en-NZ"], ["HKD", "HK$", 2, "zh-HK"], ["TWD", "NT$", 2, "zh-TW"], ["PHP", "₱", 2, "en-PH"],
  ["IDR", "Rp", 2, "id-ID"], ["THB", "฿", 2, "th-TH"], ["MYR", "RM", 2, "ms-MY"], ["VND", "₫", 0, "vi-VN"], ["PKR", "Rs", 2, "en-PK"],
  ["BDT", "৳", 2, "bn-BD"], ["LKR", "Rs", 2, "si-LK"], ["NPR", "Rs", 2, "ne-NP"], ["SAR", "SAR", 2, "ar-SA"], ["QAR", "QAR", 2, "ar-QA"],
  ["ILS", "₪", 2, "he-IL"], ["KES", "KSh", 2, "en-KE"], ["GHS", "GH₵", 2, "en-GH"], ["EGP", "E£", 2, "ar-EG"], ["MAD", "MAD", 2, "ar-MA"],
  ["TZS", "TSh", 2, "sw-TZ"], ["UGX", "USh", 0, "en-UG"], ["ETB", "Br", 2, "am-ET"], ["RWF", "RF", 0, "rw-RW"], ["ZMW", "K", 2, "en-ZM"],
  ["XOF", "CFA", 0, "fr-SN"], ["XAF", "FCFA", 0, "fr-CM"], ["CZK", "Kč", 2, "cs-CZ"], ["HUF", "Ft", 0, "hu-HU"], ["RON", "lei", 2, "ro-RO"],
  ["BGN", "лв", 2, "bg-BG"], ["UAH", "₴", 2, "uk-UA"], ["ISK", "kr", 0, "is-IS"], ["ARS", "AR$", 2, "es-AR"], ["CLP", "CL$", 0, "es-CL"],
  ["COP", "COL$", 2, "es-CO"], ["PEN", "S/", 2, "es-PE"],
];

export const kCurrencies: ReadonlyMap<string, Currency> = new Map(kRows.map(([code, symbol, digits, locale]) => [code, { code, symbol, digits, locale }]));

/** The currency of a code (any case); an unknown code is EUR. */
export function currency(code: string | undefined | null): Currency {
  return kCurrencies.get((code ?? "").toUpperCase()) ?? kCurrencies.get("EUR")!;
}

/** An amount in minor units, in the currency's style and locale with exactly its minor digits. */
export function formatMoney(minor: number, code: string | undefined | null): string {
  const c = currency(code);
  const value = minor / 10 ** c.digits;
  try {
    return new Intl.NumberFormat(c.locale, { style: "currency", currency: c.code, minimumFractionDigits: c.digits, maximumFractionDigits: c.digits }).format(value);
  } catch {
    return `${c.symbol}${value.toFixed(c.digits)}`;
  }
}
