export declare const chromiumPath: string;
export declare function chromiumInstalled(): boolean;
export declare function chromiumArgs(options?: { hosts?: Record<string, string> }): string[];
