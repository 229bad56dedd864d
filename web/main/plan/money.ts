// Money as the pages write it: the currencies the service bills in, each
// written in its country's locale with its own number of minor digits.

export interface Currency {
  code: string;
  symbol: string;
  name: string;
  digits: number;
  locale: string;
  /** Lower-case words a currency search matches besides the code and name. */
  words: string[];
}

// code, symbol, English name, minor digits, locale, search words
const kRows: [string, string, string, number, string, string][] = [
  ["EUR", "€", "Euro", 2, "en-IE", "europe eurozone ireland germany france spain italy"],
  ["USD", "$", "US dollar", 2, "en-US", "united states america dollar"],
  ["GBP", "£", "British pound", 2, "en-GB", "united kingdom britain england sterling"],
  ["BRL", "R$", "Brazilian real", 2, "pt-BR", "brazil"],
  ["INR", "₹", "Indian rupee", 2, "en-IN", "india"],
  ["CAD", "CA$", "Canadian dollar", 2, "en-CA", "canada"],
  ["AUD", "A$", "Australian dollar", 2, "en-AU", "australia"],
  ["MXN", "MX$", "Mexican peso", 2, "es-MX", "mexico"],
  ["ZAR", "R", "South African rand", 2, "en-ZA", "south africa"],
  ["JPY", "¥", "Japanese yen", 0, "ja-JP", "japan"],
  ["CNY", "CN¥", "Chinese yuan", 2, "zh-CN", "china renminbi"],
  ["KRW", "₩", "South Korean won", 0, "ko-KR", "korea"],
  ["CHF", "CHF", "Swiss franc", 2, "de-CH", "switzerland"],
  ["SEK", "kr", "Swedish krona", 2, "sv-SE", "sweden"],
  ["NOK", "kr", "Norwegian krone", 2, "nb-NO", "norway"],
  ["DKK", "kr", "Danish krone", 2, "da-DK", "denmark"],
  ["PLN", "zł", "Polish złoty", 2, "pl-PL", "poland zloty"],
  ["TRY", "₺", "Turkish lira", 2, "tr-TR", "turkey türkiye"],
  ["AED", "AED", "UAE dirham", 2, "ar-AE", "emirates dubai"],
  ["SGD", "S$", "Singapore dollar", 2, "en-SG", "singapore"],
  ["NGN", "₦", "Nigerian naira", 2, "en-NG", "nigeria"],
  ["NZD", "NZ$", "New Zealand dollar", 2, "en-NZ", "new zealand"],
  ["HKD", "HK$", "Hong Kong dollar", 2, "zh-HK", "hong kong"],
  ["TWD", "NT$", "New Taiwan dollar", 2, "zh-TW", "taiwan"],
  ["PHP", "₱", "Philippine peso", 2, "en-PH", "philippines"],
  ["IDR", "Rp", "Indonesian rupiah", 2, "id-ID", "indonesia"],
  ["THB", "฿", "Thai baht", 2, "th-TH", "thailand"],
  ["MYR", "RM", "Malaysian ringgit", 2, "ms-MY", "malaysia"],
  ["VND", "₫", "Vietnamese dong", 0, "vi-VN", "vietnam"],
  ["PKR", "Rs", "Pakistani rupee", 2, "en-PK", "pakistan"],
  ["BDT", "৳", "Bangladeshi taka", 2, "bn-BD", "bangladesh"],
  ["LKR", "Rs", "Sri Lankan rupee", 2, "si-LK", "sri lanka"],
  ["NPR", "Rs", "Nepalese rupee", 2, "ne-NP", "nepal"],
  ["SAR", "SAR", "Saudi riyal", 2, "ar-SA", "saudi arabia"],
  ["QAR", "QAR", "Qatari riyal", 2, "ar-QA", "qatar"],
  ["ILS", "₪", "Israeli shekel", 2, "he-IL", "israel"],
  ["KES", "KSh", "Kenyan shilling", 2, "en-KE", "kenya"],
  ["GHS", "GH₵", "Ghanaian cedi", 2, "en-GH", "ghana"],
  ["EGP", "E£", "Egyptian pound", 2, "ar-EG", "egypt"],
  ["MAD", "MAD", "Moroccan dirham", 2, "ar-MA", "morocco"],
  ["TZS", "TSh", "Tanzanian shilling", 2, "sw-TZ", "tanzania"],
  ["UGX", "USh", "Ugandan shilling", 0, "en-UG", "uganda"],
  ["ETB", "Br", "Ethiopian birr", 2, "am-ET", "ethiopia"],
  ["RWF", "RF", "Rwandan franc", 0, "rw-RW", "rwanda"],
  ["ZMW", "K", "Zambian kwacha", 2, "en-ZM", "zambia"],
  ["XOF", "CFA", "West African CFA franc", 0, "fr-SN", "senegal ivory coast mali benin"],
  ["XAF", "FCFA", "Central African CFA franc", 0, "fr-CM", "cameroon gabon chad congo"],
  ["CZK", "Kč", "Czech koruna", 2, "cs-CZ", "czechia czech republic"],
  ["HUF", "Ft", "Hungarian forint", 0, "hu-HU", "hungary"],
  ["RON", "lei", "Romanian leu", 2, "ro-RO", "romania"],
  ["BGN", "лв", "Bulgarian lev", 2, "bg-BG", "bulgaria"],
  ["UAH", "₴", "Ukrainian hryvnia", 2, "uk-UA", "ukraine"],
  ["ISK", "kr", "Icelandic króna", 0, "is-IS", "iceland krona"],
  ["ARS", "AR$", "Argentine peso", 2, "es-AR", "argentina"],
  ["CLP", "CL$", "Chilean peso", 0, "es-CL", "chile"],
  ["COP", "COL$", "Colombian peso", 2, "es-CO", "colombia"],
  ["PEN", "S/", "Peruvian sol", 2, "es-PE", "peru"],
];

export const kCurrencies: ReadonlyMap<string, Currency> = new Map(kRows.map(([code, symbol, name, digits, locale, words]) =>
  [code, { code, symbol, name, digits, locale, words: words.split(" ") }]));

/** The currency of a code (any case); an unknown code is EUR. */
export function currency(code: string | undefined | null): Currency {
  return kCurrencies.get(typeof code === "string" ? code.trim().toUpperCase() : "") ?? kCurrencies.get("EUR")!;
}

/** The currencies a search text matches, by code, name or words, in table order. */
export function findCurrencies(text: string): Currency[] {
  const q = text.trim().toLowerCase().slice(0, 40);
  if (q === "") return [...kCurrencies.values()];
  return [...kCurrencies.values()].filter((c) =>
    c.code.toLowerCase().startsWith(q) || c.name.toLowerCase().includes(q) || c.words.some((w) => w.startsWith(q)));
}

/** An amount in minor units written in a currency's style and locale with exactly its minor digits; the symbol and the number when the platform can't. */
export function formatMinor(minor: number, c: Currency): string {
  if (!Number.isFinite(minor)) return "…";
  const value = Math.round(minor) / 10 ** c.digits;
  try {
    const text = new Intl.NumberFormat(c.locale, {
      style: "currency", currency: c.code, minimumFractionDigits: c.digits, maximumFractionDigits: c.digits,
    }).format(value);
    // Japanese writes the yen sign full-width; the pages show the one sign.
    return text.replace(/\uFFE5/g, "¥");
  } catch {
    return `${c.symbol}${value.toFixed(c.digits)}`;
  }
}

/** An amount in minor units of a currency code (any case; unknown is EUR). */
export function formatMoney(minor: number, code: string | undefined | null): string {
  return formatMinor(minor, currency(code));
}

/** A plan's monthly price text in its upper-cased currency, or null without a price. */
export function planPrice(plan: { monthlyPriceCents?: number | null; currency?: string | null }): string | null {
  if (typeof plan.monthlyPriceCents !== "number" || !Number.isFinite(plan.monthlyPriceCents)) return null;
  return formatMoney(plan.monthlyPriceCents, (plan.currency ?? "EUR").toUpperCase());
}
