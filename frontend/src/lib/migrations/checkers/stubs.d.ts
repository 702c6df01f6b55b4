// The few declarations of typeorm, knex and sequelize-cli that the generated
// files use, so that tsc can check them without the packages.
declare module 'typeorm' {
  export function Entity(name?: string): ClassDecorator;
  export function Column(options?: object): PropertyDecorator;
  export function PrimaryGeneratedColumn(strategy?: 'increment', options?: object): PropertyDecorator;
  export function PrimaryColumn(options?: object): PropertyDecorator;
  export function Index(...args: unknown[]): PropertyDecorator;
  export function ManyToOne(...args: unknown[]): PropertyDecorator;
  export function JoinColumn(...args: unknown[]): PropertyDecorator;
}
declare module 'knex' {
  export namespace Knex {
    interface Column {
      [method: string]: (...args: unknown[]) => Column;
    }
    interface TableBuilder {
      [method: string]: (...args: unknown[]) => Column;
    }
  }
  export interface Knex {
    schema: {
      createTable(name: string, build: (table: Knex.TableBuilder) => void): Promise<void>;
      alterTable(name: string, build: (table: Knex.TableBuilder) => void): Promise<void>;
      dropTable(name: string): Promise<void>;
    };
    fn: { now(): unknown };
  }
}
declare module 'sequelize-cli' {
  export interface Migration {
    up(queryInterface: unknown, sequelize: unknown): Promise<void>;
    down(queryInterface: unknown, sequelize: unknown): Promise<void>;
  }
}
declare class Buffer {}
