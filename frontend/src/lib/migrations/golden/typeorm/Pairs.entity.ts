import { Entity, Column, PrimaryGeneratedColumn, PrimaryColumn, Index, ManyToOne, JoinColumn } from 'typeorm';

@Entity('pairs')
export class Pairs {
  @PrimaryColumn()
  a!: number;

  @PrimaryColumn()
  b!: string;

}
